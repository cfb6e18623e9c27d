// A full service tick (tick, publish, change comparison) on the SQLite store holding five
// years of history: about 1,250 working days of 8 entries each.

#include <benchmark/benchmark.h>
#include <date/date.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/services/WorkTrackingService.h"
#include "core/storage/DeviceEntryRepository.h"
#include "core/storage/ProjectRepository.h"
#include "core/storage/TimeEntryDTO.h"
#include "core/storage/TimeEntryRepository.h"
#include "core/storage/TrackingStateRepository.h"
#include "core/storage/WorkspaceRepository.h"
#include "core/usecases/CreateProjectUseCase.h"
#include "core/usecases/EnableAutoLaunchUseCase.h"
#include "core/usecases/EnableTrackingUseCase.h"
#include "core/usecases/ProcessTickUseCase.h"
#include "core/usecases/ResumeFromPauseUseCase.h"
#include "core/usecases/SwitchProjectUseCase.h"
#include "platform/UserDefaultsStorage.h"
#include "support/FakeClock.h"

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

// Together 10,000 stored entries, besides those of today.
constexpr int kWorkingDays = 1250;
constexpr int kEntriesPerDay = 8;

// Answers at once and without D-Bus, so the cost of a real lock probe stays out of the timings.
class Unlocked final : public ScreenLockStatusProviding {
  public:
    bool isScreenLocked() override { return false; }
};

// Drops the callbacks it is given, so no sleep or wake event can reach the service during a run.
class NoSleepMonitor final : public SleepMonitoring {
  public:
    void setOnWillSleep(std::function<void()>) override {}
    void setOnDidWake(std::function<void()>) override {}
    void startMonitoring() override {}
    void stopMonitoring() override {}
};

/// The benchmark drives the ticks itself; the heartbeat is never run.
class IdleLoop final : public MainScheduling {
  public:
    struct Timer final : ScheduledTimer {
        void invalidate() override {}
    };
    // Work handed over is discarded, not kept for later: only explicit calls of the fixture move
    // the service.
    void post(std::function<void()>) override {}
    WorkHandle postAfter(Duration, std::function<void()>) override { return {}; }
    std::unique_ptr<ScheduledTimer> scheduleRepeating(Duration, std::function<void()>) override {
        // The caller gets a real timer object, not null, so it can invalidate it as usual.
        return std::make_unique<Timer>();
    }
};

// Keeps the cost of log output out of the timings.
class QuietLogger final : public AppLogging {
  public:
    void error(const std::string&) override {}
    void info(const std::string&) override {}
};

// Turns sync requests into a number the benchmark can report; nothing is sent.
class CountingSync final : public SyncRequesting {
  public:
    void requestSync() override { ++count; }
    long count = 0;
};

// Gives default settings and ignores changes, so a run cannot touch the machine's real ones.
class UnusedSettings final : public SettingsServiceProtocol {
  public:
    AppSettings loadSettings() override { return {}; }
    void setLaunchAtLogin(bool) override {}
    void setLanguage(AppLanguage) override {}
};

bool isWeekend(Date dayStart) {
    // Noon of a Berlin day falls on the same date in UTC.
    const auto noon = std::chrono::floor<std::chrono::seconds>(addSeconds(dayStart, 12 * 3600.0));
    // The start of the day itself would not do: midnight in Berlin is 22:00 or 23:00 UTC of the
    // day before, so a Monday would count as a Sunday.
    const date::weekday day{std::chrono::floor<date::days>(noon)};
    return day == date::Saturday || day == date::Sunday;
}

/// Day records of closed entries from 08:00 on, one hour apart, 50 minutes each.
std::vector<TimeEntryDTO> dayOfEntries(Date dayStart, int count) {
    std::vector<TimeEntryDTO> day;
    for (int i = 0; i < count; ++i) {
        // With a count of 7 the last entry runs from 14:00 to 14:50, so it is closed before the
        // clock's 15:00.
        const Date start = addSeconds(dayStart, 8 * 3600.0 + 3600.0 * i);
        const Date end = addSeconds(start, 3000.0);
        day.push_back(
            TimeEntryDTO::from(TimeEntry{Uuid::random(), Project::workTimeProjectId, dayStart,
                                         start, end, TimeEntrySource::automatic, std::nullopt, end,
                                         std::nullopt, Workspace::systemWorkspaceId}));
    }
    return day;
}

// Builds a service on a real store in a temporary directory of its own. The history and the
// tracking state are written before the service is created, so it starts on a full store.
class ServiceFixture {
  public:
    ServiceFixture() {
        std::string pattern = (fs::temp_directory_path() / "orbenu-bench-XXXXXX").string();
        // Replaces the X's in place, so afterwards the pattern holds the directory's real name.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        directory_ = pattern;
        storage_ = std::make_shared<UserDefaultsStorage>(directory_ / "defaults.sqlite3");
        const Calendar& calendar = defaultTimeZone();
        auto entries = std::make_shared<TimeEntryRepository>(storage_);

        // Today, 2024-05-06 (a Monday), 15:00 in Berlin: seven entries done, the eighth runs.
        const Date today = calendar.startOfDay(dateFromUnixSeconds(1714989600.0));
        storage_->save(dayOfEntries(today, kEntriesPerDay - 1), entries->key(today));
        Date day = today;
        // Only weekdays count, so the loop goes back 250 weeks to store 1,250 days.
        for (int stored = 0; stored < kWorkingDays;) {
            // Twelve hours before midnight lies well inside the previous day, even one of 23 or 25
            // hours. A step of 24 hours would jump over a 23-hour day.
            day = calendar.startOfDay(addSeconds(day, -12 * 3600.0));
            if (!isWeekend(day)) {
                storage_->save(dayOfEntries(day, kEntriesPerDay), entries->key(day));
                ++stored;
            }
        }

        auto states = std::make_shared<TrackingStateRepository>(storage_);
        TrackingState state = TrackingState::initial();
        state.isEnabled = true;
        clock_ = std::make_shared<test::FakeClock>(addSeconds(today, 15 * 3600.0));
        // The last tick is set to the clock's present time, so the stored state shows no gap
        // before the first tick.
        state.lastTickDate = clock_->now();
        states->save(state);

        auto workspaces = std::make_shared<WorkspaceRepository>(storage_);
        auto projects = std::make_shared<ProjectRepository>(storage_);
        // The service and bareTick share this one use case, so both benchmarks run the same tick
        // on the same kind of store.
        tick_ = std::make_shared<ProcessTickUseCase>(ProcessTickUseCase::Dependencies{
            .timeEntryRepository = entries,
            .stateRepository = states,
            .clock = clock_,
            .screenLockStatusProvider = std::make_shared<Unlocked>(),
            .workspaceRepository = workspaces,
            .deviceEntryRepository = std::make_shared<DeviceEntryRepository>(storage_),
            .recordLock = storage_,
            .logger = std::make_shared<QuietLogger>()});
        auto switchProject =
            std::make_shared<SwitchProjectUseCase>(entries, states, projects, clock_, storage_);
        sync_ = std::make_shared<CountingSync>();
        // The seeding tick opens today's eighth entry (after the repair looks for running entries).
        service_ = WorkTrackingService::create({
            std::make_shared<NoSleepMonitor>(),
            std::make_shared<QuietLogger>(),
            tick_,
            std::make_shared<EnableTrackingUseCase>(states, clock_, storage_),
            std::make_shared<EnableAutoLaunchUseCase>(std::make_shared<UnusedSettings>()),
            switchProject,
            std::make_shared<ResumeFromPauseUseCase>(states, projects, switchProject, storage_),
            std::make_shared<CreateProjectUseCase>(projects, states, clock_, storage_),
            sync_,
            std::make_shared<IdleLoop>(),
            clock_,
        });
        // Gives the service a subscriber that reads each snapshot it receives.
        subscription_ = service_->subscribeSnapshots([this](const TrackingSnapshot& snapshot) {
            received_ += snapshot.workDay.entries.size();
        });
    }
    ~ServiceFixture() {
        // The callback captures this fixture, so it is cancelled before anything else is taken
        // down.
        subscription_.cancel();
        service_.reset();
        storage_.reset();
        std::error_code ignored;
        // The overload with an error code reports failure without throwing, so a directory that
        // cannot be removed does not end the run from a destructor.
        fs::remove_all(directory_, ignored);
    }

    void tick() {
        // The clock moves first, so each tick finds 2 s more than the one before.
        clock_->set(addSeconds(clock_->now(), 2.0));
        service_->tick();
    }
    /// The tick use case alone, for the share the service adds around it.
    void bareTick() {
        clock_->set(addSeconds(clock_->now(), 2.0));
        // Keeps the unused result from being optimised away.
        benchmark::DoNotOptimize(tick_->execute());
    }
    long syncRequests() const { return sync_->count; }
    std::size_t todaysEntries() { return service_->currentSnapshot().workDay.entries.size(); }

  private:
    fs::path directory_;
    std::shared_ptr<UserDefaultsStorage> storage_;
    std::shared_ptr<test::FakeClock> clock_;
    std::shared_ptr<CountingSync> sync_;
    std::shared_ptr<ProcessTickUseCase> tick_;
    std::shared_ptr<WorkTrackingService> service_;
    Subscription subscription_;
    std::size_t received_ = 0;
};

// Steady ticks 2 s apart with the running entry open; every 30th refreshes its last change,
// writes the day record and asks for a sync, as the app does once a minute.
void BM_ServiceTickFiveYears(benchmark::State& state) {
    ServiceFixture fixture;
    // Seven stored entries plus the one just opened. With any other number the loop would time a
    // different state, so the run is skipped.
    if (fixture.todaysEntries() != kEntriesPerDay) {
        state.SkipWithError("the seeding tick did not open today's entry");
        return;
    }
    // Taken after the set-up, so requests made by the seeding tick are not counted.
    const long syncsBefore = fixture.syncRequests();
    for (auto _ : state) {
        fixture.tick();
    }
    // One request every 30 ticks comes to 100 over the 3,000 ticks of a run.
    state.counters["syncRequests"] = double(fixture.syncRequests() - syncsBefore);
}
// 2 s per tick: 3,000 ticks keep the run inside one afternoon (no day change).
BENCHMARK(BM_ServiceTickFiveYears)->Iterations(3000)->Repetitions(5)->Unit(benchmark::kMicrosecond);

// Times the use case without the service's publishing and comparison. The fixture is built before
// the loop, so seeding the store is not timed.
void BM_BareTickFiveYears(benchmark::State& state) {
    ServiceFixture fixture;
    for (auto _ : state) {
        fixture.bareTick();
    }
}
// The same iterations as the full tick, so the clock also ends at 16:40 and the difference between
// the two results is the service's share.
BENCHMARK(BM_BareTickFiveYears)->Iterations(3000)->Repetitions(5)->Unit(benchmark::kMicrosecond);

}  // namespace
