// The tracking tick against the real store: a steady tick (entry open, screen unlocked) and an
// opening tick (no open entry, so the repair step scans the whole history), each with an empty
// store and with five years of history (1,250 working days of 8 entries).

#include <benchmark/benchmark.h>
#include <date/tz.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ProcessTickUseCase.h"
#include "core/Project.h"
#include "core/TimeEntryDTO.h"
#include "core/TimeEntryRepository.h"
#include "core/TrackingStateRepository.h"
#include "core/WorkspaceRepository.h"
#include "platform/UserDefaultsStorage.h"
#include "support/Fakes.h"

namespace quorvel {
namespace {

constexpr int kWorkingDays = 1250;
constexpr int kEntriesPerDay = 8;

/// A fresh store in a temporary folder, removed with the fixture.
struct Store {
    std::shared_ptr<KeyValueStorageProtocol> storage;
    std::filesystem::path folder;

    Store() {
        std::string pattern = std::filesystem::temp_directory_path() / "orbenu-tick-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("no temporary folder");
        }
        folder = pattern;
        storage = std::make_shared<UserDefaultsStorage>(folder / "defaults.sqlite3");
    }
    ~Store() {
        storage.reset();
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }
};

/// Everything one benchmark run ticks against, with the clock at a Wednesday 10:00 in Berlin.
struct TickFixture {
    Store store;
    std::shared_ptr<TimeEntryRepository> entries;
    std::shared_ptr<TrackingStateRepository> states;
    std::shared_ptr<WorkspaceRepository> workspaces;
    std::shared_ptr<test::FakeClock> clock;
    std::shared_ptr<test::FakeScreenLock> screen;
    std::unique_ptr<ProcessTickUseCase> tick;

    explicit TickFixture(bool withHistory) {
        entries = std::make_shared<TimeEntryRepository>(store.storage);
        states = std::make_shared<TrackingStateRepository>(store.storage);
        workspaces = std::make_shared<WorkspaceRepository>(store.storage);
        // 2024-05-01 10:00 Europe/Berlin.
        clock = std::make_shared<test::FakeClock>(dateFromUnixSeconds(1714550400));
        screen = std::make_shared<test::FakeScreenLock>();
        tick = std::make_unique<ProcessTickUseCase>(entries, states, clock, screen, workspaces,
                                                    store.storage,
                                                    std::make_shared<test::RecordingLogger>());
        workspaces->saveAll(
            {{Uuid::random(), "Privat", WorkspaceType::personal, "Europe/Berlin"},
             {Uuid::random(), "Studio", WorkspaceType::organization, "America/New_York"}});
        if (withHistory) {
            writeHistory();
        }
        TrackingState state = TrackingState::initial();
        state.isEnabled = true;
        state.lastTickDate = addSeconds(clock->current, -2);
        states->save(state);
    }

    /// Closed entries of 8 sessions a day on the working days before today, one day record
    /// written at a time as the sync would leave them.
    void writeHistory() {
        const Calendar& berlin = defaultTimeZone();
        const auto* berlinZone = date::locate_zone("Europe/Berlin");
        Date day = berlin.startOfDay(clock->current);
        int written = 0;
        while (written < kWorkingDays) {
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
                    Uuid::random(), i == 4 ? Project::pauseProjectId : Project::workTimeProjectId,
                    day, start, end, TimeEntrySource::automatic, std::nullopt, end, std::nullopt,
                    Workspace::systemWorkspaceId}));
            }
            store.storage->save(list, entries->key(day));
            ++written;
        }
    }
};

void BM_SteadyTick(benchmark::State& state) {
    TickFixture f(state.range(0) != 0);
    f.tick->execute();  // opens today's entry
    for (auto _ : state) {
        f.clock->advance(2);
        benchmark::DoNotOptimize(f.tick->execute());
    }
    state.counters["history_days"] = state.range(0) != 0 ? kWorkingDays : 0;
}

void BM_OpeningTick(benchmark::State& state) {
    TickFixture f(state.range(0) != 0);
    for (auto _ : state) {
        f.clock->advance(2);
        auto snapshot = f.tick->execute();
        state.PauseTiming();
        // Undo the opening as a project switch would, so every run opens an entry again.
        const auto open = *snapshot.state.activeEntryId;
        f.entries->remove(open, *snapshot.state.activeEntryDay);
        auto stored = f.states->load();
        stored.activeEntryId.reset();
        stored.activeEntryDay.reset();
        f.states->save(stored);
        state.ResumeTiming();
    }
    state.counters["history_days"] = state.range(0) != 0 ? kWorkingDays : 0;
}

// The first opening tick after start: a repository that has read no history yet.
void BM_FirstOpeningTick(benchmark::State& state) {
    TickFixture f(true);
    for (auto _ : state) {
        state.PauseTiming();
        f.entries = std::make_shared<TimeEntryRepository>(f.store.storage);
        f.tick = std::make_unique<ProcessTickUseCase>(f.entries, f.states, f.clock, f.screen,
                                                      f.workspaces, f.store.storage,
                                                      std::make_shared<test::RecordingLogger>());
        f.clock->advance(2);
        state.ResumeTiming();
        auto snapshot = f.tick->execute();
        state.PauseTiming();
        f.entries->remove(*snapshot.state.activeEntryId, *snapshot.state.activeEntryDay);
        auto stored = f.states->load();
        stored.activeEntryId.reset();
        stored.activeEntryDay.reset();
        f.states->save(stored);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_SteadyTick)->ArgName("history")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpeningTick)->ArgName("history")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstOpeningTick)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
