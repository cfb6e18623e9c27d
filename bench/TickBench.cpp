// The tracking tick against the real SQLite store, with no history, 5 years (1,250 working
// days) and 20 years (5,000 working days) of 8 entries a day:
// - the steady tick (entry open, screen unlocked) against its floor, measured side by side:
//   3 key reads and one 200-byte write in its own WAL transaction on the same store;
// - the opening tick (no open entry: the repair looks for running entries), in a warm process
//   and as the first one after a start (a new connection and new repositories);
// - the one-time start of the running-entry index over a store that has none yet;
// - the resident memory of a fresh process after its first opening tick and a minute of steady
//   ticks, for each history size.

#include <benchmark/benchmark.h>
#include <date/tz.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/model/Project.h"
#include "core/storage/DeviceEntryRepository.h"
#include "core/storage/TimeEntryDTO.h"
#include "core/storage/TimeEntryRepository.h"
#include "core/storage/TrackingStateRepository.h"
#include "core/storage/WorkspaceRepository.h"
#include "core/usecases/ProcessTickUseCase.h"
#include "platform/UserDefaultsStorage.h"
#include "support/Fakes.h"

extern char** environ;

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr int kEntriesPerDay = 8;
// 2024-05-01 10:00 Europe/Berlin, a Wednesday.
const Date kStart = dateFromUnixSeconds(1714550400);

/// A store file with the given number of working days before today, written one day record at
/// a time as a sync would leave them, plus workspaces and a tracking state that is on with no
/// open entry. Removed with the object.
class HistoryStore {
  public:
    explicit HistoryStore(int workingDays) {
        std::string pattern = (fs::temp_directory_path() / "orbenu-tick-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("no temporary folder");
        }
        folder_ = pattern;
        auto storage = open();
        WorkspaceRepository(storage).saveAll(
            {{Uuid::random(), "Privat", WorkspaceType::personal, "Europe/Berlin"},
             {Uuid::random(), "Studio", WorkspaceType::organization, "America/New_York"}});
        writeHistory(*storage, workingDays);
        TrackingState state = TrackingState::initial();
        state.isEnabled = true;
        state.lastTickDate = addSeconds(kStart, -2);
        TrackingStateRepository(storage).save(state);
    }
    ~HistoryStore() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    fs::path file() const { return folder_ / "defaults.sqlite3"; }
    std::shared_ptr<UserDefaultsStorage> open() const {
        return std::make_shared<UserDefaultsStorage>(file());
    }

  private:
    static void writeHistory(KeyValueStorageProtocol& storage, int workingDays) {
        const Calendar& berlin = defaultTimeZone();
        const auto* berlinZone = date::locate_zone("Europe/Berlin");
        Date day = berlin.startOfDay(kStart);
        for (int written = 0; written < workingDays;) {
            day = berlin.startOfDay(addSeconds(day, -12 * 3600));
            const auto local = berlinZone->to_local(std::chrono::floor<std::chrono::seconds>(day));
            const date::weekday weekday{std::chrono::floor<date::days>(local)};
            if (weekday == date::Saturday || weekday == date::Sunday) {
                continue;
            }
            std::vector<TimeEntryDTO> list;
            for (int i = 0; i < kEntriesPerDay; ++i) {
                const Date start = addSeconds(day, 8 * 3600 + i * 3600);
                const Date end = addSeconds(start, 50 * 60);
                list.push_back(TimeEntryDTO::from(TimeEntry{
                    .id = Uuid::random(),
                    .projectId = i == 4 ? Project::pauseProjectId : Project::workTimeProjectId,
                    .day = day,
                    .startTime = start,
                    .endTime = end,
                    .source = TimeEntrySource::automatic,
                    .note = std::nullopt,
                    .updatedAt = end,
                    .deletedAt = std::nullopt,
                    .workspaceId = Workspace::systemWorkspaceId}));
            }
            storage.save(list, std::string(kTimeEntriesKeyPrefix) + berlin.dayText(day));
            ++written;
        }
    }

    fs::path folder_;
};

/// A process's view of the store: one connection, the repositories and the tick, as the app
/// builds them at start.
struct Tracker {
    explicit Tracker(const HistoryStore& store, Date now)
        : storage(store.open()),
          entries(std::make_shared<TimeEntryRepository>(storage)),
          states(std::make_shared<TrackingStateRepository>(storage)),
          workspaces(std::make_shared<WorkspaceRepository>(storage)),
          devices(std::make_shared<DeviceEntryRepository>(storage)),
          clock(std::make_shared<test::FakeClock>(now)),
          tick({.timeEntryRepository = entries,
                .stateRepository = states,
                .clock = clock,
                .screenLockStatusProvider = std::make_shared<test::FakeScreenLock>(),
                .workspaceRepository = workspaces,
                .deviceEntryRepository = devices,
                .recordLock = storage,
                .logger = std::make_shared<test::RecordingLogger>()}) {}

    /// Undoes an opening as a project switch would: the entry goes, the state and the device's
    /// record forget it.
    void forgetOpenEntry(const TrackingSnapshot& snapshot) {
        entries->remove(*snapshot.state.activeEntryId, *snapshot.state.activeEntryDay);
        auto own = devices->load().value_or(std::vector<DeviceEntry>{});
        std::erase_if(own,
                      [&](const DeviceEntry& e) { return e.id == *snapshot.state.activeEntryId; });
        devices->save(own);
        auto stored = states->load();
        stored.activeEntryId.reset();
        stored.activeEntryDay.reset();
        states->save(stored);
    }

    std::shared_ptr<UserDefaultsStorage> storage;
    std::shared_ptr<TimeEntryRepository> entries;
    std::shared_ptr<TrackingStateRepository> states;
    std::shared_ptr<WorkspaceRepository> workspaces;
    std::shared_ptr<DeviceEntryRepository> devices;
    std::shared_ptr<test::FakeClock> clock;
    ProcessTickUseCase tick;
};

/// A store whose index was started by an earlier run, as every start after the first finds it.
std::unique_ptr<HistoryStore> indexedStore(int workingDays) {
    auto store = std::make_unique<HistoryStore>(workingDays);
    TimeEntryRepository(store->open()).runningEntries();
    return store;
}

void BM_OpeningTick(benchmark::State& state) {
    auto store = indexedStore(static_cast<int>(state.range(0)));
    Tracker tracker(*store, kStart);
    tracker.forgetOpenEntry(tracker.tick.execute());
    for (auto _ : state) {
        tracker.clock->advance(2);
        auto snapshot = tracker.tick.execute();
        state.PauseTiming();
        tracker.forgetOpenEntry(snapshot);
        state.ResumeTiming();
    }
}

// The first opening tick of a process: a new connection to the file and new repositories.
void BM_FirstOpeningTick(benchmark::State& state) {
    auto store = indexedStore(static_cast<int>(state.range(0)));
    Date now = kStart;
    for (auto _ : state) {
        state.PauseTiming();
        now = addSeconds(now, 2);
        auto tracker = std::make_unique<Tracker>(*store, now);
        state.ResumeTiming();
        auto snapshot = tracker->tick.execute();
        state.PauseTiming();
        tracker->forgetOpenEntry(snapshot);
        tracker.reset();
        state.ResumeTiming();
    }
}

// Once per store: the first scan after an update to a version with the index reads every day.
void BM_IndexStartOverHistory(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<HistoryStore>(static_cast<int>(state.range(0)));
        auto storage = store->open();
        TimeEntryRepository entries(storage);
        state.ResumeTiming();
        benchmark::DoNotOptimize(entries.runningEntries());
        state.PauseTiming();
        entries.runningEntries();
        storage.reset();
        store.reset();
        state.ResumeTiming();
    }
}

// The steady tick and its floor, in alternating rounds so that both see the same machine.
void BM_SteadyTickAgainstFloor(benchmark::State& state) {
    auto store = indexedStore(static_cast<int>(state.range(0)));
    Tracker tracker(*store, kStart);
    tracker.tick.execute();  // opens today's entry
    const std::string todayKey = tracker.entries->key(kStart);
    auto& raw = *tracker.storage;
    StoredValue floorRecord{StoredValue::Kind::data, std::string(200, 'x')};

    // Wall time counts the waits for the file as well; thread CPU time is steadier on a busy
    // machine. Both are reported.
    struct Clocks {
        std::chrono::steady_clock::time_point wall;
        double cpuSeconds;
        static Clocks now() {
            timespec cpu{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
            return {std::chrono::steady_clock::now(),
                    static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9};
        }
    };
    constexpr int kRound = 20;
    double tickWall = 0;
    double tickCpu = 0;
    double floorWall = 0;
    double floorCpu = 0;
    long rounds = 0;
    auto add = [](double& wall, double& cpu, const Clocks& from, const Clocks& to) {
        wall += std::chrono::duration<double>(to.wall - from.wall).count();
        cpu += to.cpuSeconds - from.cpuSeconds;
    };
    for (auto _ : state) {
        const auto begin = Clocks::now();
        for (int i = 0; i < kRound; ++i) {
            tracker.clock->advance(2);
            benchmark::DoNotOptimize(tracker.tick.execute());
        }
        const auto middle = Clocks::now();
        for (int i = 0; i < kRound; ++i) {
            benchmark::DoNotOptimize(raw.loadValue("com.quorvel.trackingState"));
            benchmark::DoNotOptimize(raw.loadValue("com.quorvel.workspaces"));
            benchmark::DoNotOptimize(raw.loadValue(todayKey));
            ++floorRecord.bytes[static_cast<std::size_t>(i)];
            raw.saveValue("bench.floor", floorRecord);
        }
        const auto end = Clocks::now();
        add(tickWall, tickCpu, begin, middle);
        add(floorWall, floorCpu, middle, end);
        ++rounds;
    }
    const double perTick = 1e6 / (static_cast<double>(rounds) * kRound);
    state.counters["tick_us"] = tickWall * perTick;
    state.counters["floor_us"] = floorWall * perTick;
    state.counters["ratio"] = tickWall / floorWall;
    state.counters["tick_cpu_us"] = tickCpu * perTick;
    state.counters["floor_cpu_us"] = floorCpu * perTick;
    state.counters["cpu_ratio"] = tickCpu / floorCpu;
}

// The resident memory of a fresh process (this binary, started again) after its first
// opening tick and 30 steady ticks on the store.
constexpr const char* kRssStoreVariable = "ORBENU_TICK_BENCH_RSS_STORE";

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) {
            return std::strtol(line.c_str() + std::string_view(field).size(), nullptr, 10);
        }
    }
    return -1;
}

/// Runs in the started process, before the benchmark's main.
[[maybe_unused]] const bool kRssChild = [] {
    const char* path = std::getenv(kRssStoreVariable);
    if (path == nullptr) {
        return false;
    }
    auto storage = std::make_shared<UserDefaultsStorage>(path);
    auto entries = std::make_shared<TimeEntryRepository>(storage);
    auto clock = std::make_shared<test::FakeClock>(kStart);
    ProcessTickUseCase tick(
        {.timeEntryRepository = entries,
         .stateRepository = std::make_shared<TrackingStateRepository>(storage),
         .clock = clock,
         .screenLockStatusProvider = std::make_shared<test::FakeScreenLock>(),
         .workspaceRepository = std::make_shared<WorkspaceRepository>(storage),
         .deviceEntryRepository = std::make_shared<DeviceEntryRepository>(storage),
         .recordLock = storage,
         .logger = std::make_shared<test::RecordingLogger>()});
    for (int i = 0; i <= 30; ++i) {
        tick.execute();
        clock->advance(2);
    }
    std::printf("%ld %ld\n", statusKiB("VmRSS:"), statusKiB("VmHWM:"));
    std::fflush(stdout);
    std::_Exit(0);
}();

void BM_ProcessRssAfterTicks(benchmark::State& state) {
    auto store = indexedStore(static_cast<int>(state.range(0)));
    long rss = 0;
    long peak = 0;
    for (auto _ : state) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            env.emplace_back(*e);
        }
        env.push_back(std::string(kRssStoreVariable) + "=" + store->file().string());
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        char* argv[] = {self.data(), nullptr};
        pid_t child = 0;
        const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (spawned != 0) {
            ::close(pipeFds[0]);
            state.SkipWithError("spawn failed");
            return;
        }
        char buffer[128] = {};
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer - 1);
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (got <= 0 || std::sscanf(buffer, "%ld %ld", &rss, &peak) != 2) {
            state.SkipWithError("no figures from the child");
            return;
        }
    }
    state.counters["rss_KiB"] = static_cast<double>(rss);
    state.counters["peak_rss_KiB"] = static_cast<double>(peak);
}

void HistorySizes(benchmark::internal::Benchmark* b) {
    b->ArgName("days")->Arg(0)->Arg(1250)->Arg(5000);
}

BENCHMARK(BM_SteadyTickAgainstFloor)->Apply(HistorySizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpeningTick)->Apply(HistorySizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstOpeningTick)->Apply(HistorySizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexStartOverHistory)
    ->Arg(5000)
    ->ArgName("days")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessRssAfterTicks)->Apply(HistorySizes)->Iterations(1);

}  // namespace
}  // namespace quorvel
