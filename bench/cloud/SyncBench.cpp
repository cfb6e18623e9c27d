// Whole sync runs of a heavy account against the local test backend, on the app's real SQLite
// store in a temporary directory: 10,000 time entries (ten a day over 1,000 days) and 20
// projects. Targets on the development machine: a steady run with nothing changed under 300 ms,
// a first sync that pushes everything under 2 s.
//   BM_SteadySync       both sides hold the same 10,000 entries; a run reads and compares,
//                       and writes and pushes nothing;
//   BM_FirstPush        a fresh account and a store full of offline entries; one run pushes
//                       them;
//   BM_FirstPull        another device of that account signs in with an empty store; its first
//                       run saves the 10,000 entries;
//   BM_EncodeEntryPush  our share of the first push's big request: encoding its body.
// Each run reports its requests (from the backend's record, per user) and where its time went:
// remote_ms is spent inside the remote stores (server + wire + encoding and decoding the rows),
// local_ms is the rest (the local store, merging, the engine). The backend runs for the life of
// this process (its own state directory; start.sh/stop.sh).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cloud/CloudFakes.h"
#include "cloud/SupabaseAuthService.h"
#include "cloud/SupabaseProjectStore.h"
#include "cloud/SupabaseTimeEntryStore.h"
#include "cloud/SupabaseWorkspaceStore.h"
#include "cloud/SyncEngine.h"
#include "core/CloseRunningEntriesUseCase.h"
#include "core/CloudDataOwnerRepository.h"
#include "core/DeviceEntryRepository.h"
#include "core/EndLeftRunningEntryUseCase.h"
#include "core/ProjectRepository.h"
#include "core/SyncStateRepository.h"
#include "core/SystemClock.h"
#include "core/TimeEntryRepository.h"
#include "core/TrackingStateRepository.h"
#include "core/WorkspaceRepository.h"
#include "platform/UserDefaultsStorage.h"
#include "platform/http/CurlHttpTransport.h"
#include "support/FakeNetworkReachability.h"
#include "support/ManualExecutor.h"
#include "support/TestBackend.h"
#include "support/VirtualScheduler.h"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 10000;
constexpr int kEntriesPerDay = 10;
constexpr int kProjects = 20;

class QuietLogger final : public AppLogging {
  public:
    void error(const std::string& message) override { lastError = message; }
    void info(const std::string&) override {}
    std::string lastError;
};

/// Adds the time spent inside the wrapped calls to one counter.
class RemoteTimer {
  public:
    template <class Call>
    auto measure(Call&& call) {
        const auto start = Clock::now();
        struct Add {
            RemoteTimer& timer;
            Clock::time_point start;
            ~Add() { timer.spent += Clock::now() - start; }
        } add{*this, start};
        return call();
    }
    Clock::duration spent{};
    /// Of which pushing time entries.
    Clock::duration entryPush{};
};

class TimedEntryStore final : public RemoteTimeEntryStoreProtocol {
  public:
    TimedEntryStore(std::shared_ptr<RemoteTimeEntryStoreProtocol> inner, RemoteTimer& timer)
        : inner_(std::move(inner)), timer_(timer) {}
    std::vector<TimeEntryRemoteDTO> fetchAll(const Uuid& userId) override {
        return timer_.measure([&] { return inner_->fetchAll(userId); });
    }
    void upsert(const std::vector<TimeEntryRemoteDTO>& rows) override {
        const auto before = timer_.spent;
        timer_.measure([&] { inner_->upsert(rows); });
        timer_.entryPush += timer_.spent - before;
    }
    void deleteRows(const std::vector<Uuid>& ids, const Uuid& userId) override {
        timer_.measure([&] { inner_->deleteRows(ids, userId); });
    }

  private:
    std::shared_ptr<RemoteTimeEntryStoreProtocol> inner_;
    RemoteTimer& timer_;
};

class TimedProjectStore final : public RemoteProjectStoreProtocol {
  public:
    TimedProjectStore(std::shared_ptr<RemoteProjectStoreProtocol> inner, RemoteTimer& timer)
        : inner_(std::move(inner)), timer_(timer) {}
    std::vector<ProjectRemoteDTO> fetchAll() override {
        return timer_.measure([&] { return inner_->fetchAll(); });
    }
    void upsert(const std::vector<ProjectRemoteDTO>& rows) override {
        timer_.measure([&] { inner_->upsert(rows); });
    }

  private:
    std::shared_ptr<RemoteProjectStoreProtocol> inner_;
    RemoteTimer& timer_;
};

class TimedWorkspaceStore final : public RemoteWorkspaceStoreProtocol {
  public:
    TimedWorkspaceStore(std::shared_ptr<RemoteWorkspaceStoreProtocol> inner, RemoteTimer& timer)
        : inner_(std::move(inner)), timer_(timer) {}
    std::vector<WorkspaceRemoteDTO> fetchAll() override {
        return timer_.measure([&] { return inner_->fetchAll(); });
    }

  private:
    std::shared_ptr<RemoteWorkspaceStoreProtocol> inner_;
    RemoteTimer& timer_;
};

/// The benchmark's own backend, for the life of the process.
class Backend {
  public:
    Backend() {
        const std::string state = ORBENU_BENCH_BACKEND_STATE;
        const std::string start = std::string(ORBENU_BACKEND_START) + " " + state + " " +
                                  ORBENU_BACKEND_BINARY + " " + ORBENU_BACKEND_SCHEMA;
        if (std::system(start.c_str()) != 0) {
            throw std::runtime_error("the test backend did not start");
        }
        ::setenv("ORBENU_TEST_BACKEND_ENV", (state + "/backend.env").c_str(), 1);
        backend_ = std::make_unique<test::TestBackend>(test::TestBackend::fromEnvironment());
    }
    ~Backend() {
        const std::string stop =
            std::string(ORBENU_BACKEND_STOP) + " " + ORBENU_BENCH_BACKEND_STATE;
        [[maybe_unused]] int status = std::system(stop.c_str());
    }
    const test::TestBackend& get() const { return *backend_; }

  private:
    std::unique_ptr<test::TestBackend> backend_;
};

const test::TestBackend& backend() {
    static Backend instance;
    return instance.get();
}

/// One device of a fresh user: the app's SQLite store in its own temporary directory, the
/// repositories on it, the real remote stores and client, and the sync engine.
class Device {
  public:
    /// A fresh user, with a store full of offline work.
    Device() : Device(backend().createUser(), true) {}
    /// Another device of the same user, with an empty store.
    static std::unique_ptr<Device> anotherOf(const Device& first) {
        return std::make_unique<Device>(backend().createSession(first.user_.id, {}), false);
    }

    Device(test::TestBackend::User user, bool withOfflineWork)
        : user_(std::move(user)),
          storage_(std::make_shared<UserDefaultsStorage>(directory_.path / "defaults.sqlite3")),
          entries_(std::make_shared<TimeEntryRepository>(storage_)),
          projects_(std::make_shared<ProjectRepository>(storage_)),
          workspaces_(std::make_shared<WorkspaceRepository>(storage_)),
          states_(std::make_shared<TrackingStateRepository>(storage_)),
          syncStates_(std::make_shared<SyncStateRepository>(storage_)) {
        const test::TestBackend& server = backend();
        client_ = makeSupabaseClient(
            [&server](std::string_view key) -> std::optional<std::string> {
                return key == "SUPABASE_URL" ? server.url() : server.publishableKey();
            },
            std::make_shared<test::MemoryAuthStorage>(), std::make_shared<CurlHttpTransport>(),
            clock_);
        auth_ = std::make_shared<SupabaseAuthService>(
            std::make_shared<CurrentValueSubject<AuthStatus>>(AuthStatus::loading()), client_,
            logger_);
        client_->auth().setSession(user_.accessToken, user_.refreshToken);
        auto devices = std::make_shared<DeviceEntryRepository>(storage_);
        engine_ = SyncEngine::create(
            {.local = {.timeEntryRepository = entries_,
                       .projectRepository = projects_,
                       .workspaceRepository = workspaces_,
                       .trackingStateRepository = states_,
                       .syncStateRepository = syncStates_,
                       .recordLock = storage_,
                       .clock = clock_,
                       .endLeftRunningEntry = std::make_shared<EndLeftRunningEntryUseCase>(
                           entries_, states_, devices, workspaces_, clock_, storage_)},
             .cloudDataOwner = std::make_shared<CloudDataOwnerRepository>(storage_),
             .remoteTimeEntryStore = std::make_shared<TimedEntryStore>(
                 std::make_shared<SupabaseTimeEntryStore>(client_, logger_), remote_),
             .remoteProjectStore = std::make_shared<TimedProjectStore>(
                 std::make_shared<SupabaseProjectStore>(client_, logger_), remote_),
             .remoteWorkspaceStore = std::make_shared<TimedWorkspaceStore>(
                 std::make_shared<SupabaseWorkspaceStore>(client_, logger_), remote_),
             .authService = auth_,
             .networkReachability = std::make_shared<test::FakeNetworkReachability>(true),
             .logger = logger_,
             .closeRunningEntries = std::make_shared<CloseRunningEntriesUseCase>(
                 entries_, states_, devices, workspaces_, clock_, logger_, storage_),
             .mainScheduler = std::make_shared<test::VirtualScheduler>(),
             .executor = std::make_shared<test::ManualExecutor>()});
        auth_->restoreSession();
        if (withOfflineWork)
            fill();
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    /// One run through the engine's pipeline, as the app's triggers start it. Throws when it
    /// did not succeed, so a figure never comes from a failed run.
    void sync() {
        engine_->syncSerialized();
        if (engine_->status().kind() != SyncStatus::Kind::succeeded) {
            throw std::runtime_error("the sync run failed: " + logger_->lastError);
        }
    }

    const std::string& userId() const { return user_.id; }
    std::size_t storedEntries() { return entries_->allEntriesIncludingDeleted().size(); }
    Clock::duration remoteTime() const { return remote_.spent; }
    Clock::duration entryPushTime() const { return remote_.entryPush; }
    void resetRemoteTime() { remote_ = {}; }

  private:
    /// Made first and removed last, after the store has closed its file.
    struct TemporaryDirectory {
        TemporaryDirectory() {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "orbenu-syncbench-XXXXXX");
            if (::mkdtemp(pattern.data()) == nullptr) {
                throw std::runtime_error("no temporary directory");
            }
            path = pattern;
        }
        ~TemporaryDirectory() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        TemporaryDirectory(const TemporaryDirectory&) = delete;
        TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
        std::filesystem::path path;
    };

    /// Offline work in the personal workspace: finished entries on whole seconds, last changed
    /// well in the past, so that after one sync both sides agree.
    void fill() {
        const Uuid workspace = *Uuid::parse(user_.personalWorkspaceId);
        const Date firstDay = dateFromUnixSeconds(1672531200.0);  // 2023-01-01
        std::vector<Uuid> projectIds;
        for (int i = 0; i < kProjects; ++i) {
            const Project project{.id = Uuid::random(),
                                  .name = "Projekt " + std::to_string(i),
                                  .colorHex = "3B82F6",
                                  .isDefault = false,
                                  .isArchived = i % 10 == 0,
                                  .customer = "Kunde " + std::to_string(i % 7),
                                  .notes = "",
                                  .updatedAt = addSeconds(firstDay, i * 60.0),
                                  .workspaceId = workspace};
            projects_->save(project);
            projectIds.push_back(project.id);
        }
        auto lock = storage_->lockRecords();
        for (int i = 0; i < kEntries; ++i) {
            const int day = i / kEntriesPerDay;
            const Date start =
                addSeconds(firstDay, day * 86400.0 + 7 * 3600.0 + (i % kEntriesPerDay) * 3000.0);
            const Date end = addSeconds(start, 2400.0);
            entries_->save(TimeEntry{
                .id = Uuid::random(),
                .projectId = projectIds[static_cast<std::size_t>(i) % projectIds.size()],
                .day = defaultTimeZone().startOfDay(start),
                .startTime = start,
                .endTime = end,
                .source = i % 5 == 0 ? TimeEntrySource::manual : TimeEntrySource::automatic,
                .note = i % 3 == 0 ? std::optional<std::string>("Besprechung") : std::nullopt,
                .updatedAt = end,
                .deletedAt = std::nullopt,
                .workspaceId = workspace});
        }
    }

    std::shared_ptr<SystemClock> clock_ = std::make_shared<SystemClock>();
    std::shared_ptr<QuietLogger> logger_ = std::make_shared<QuietLogger>();
    TemporaryDirectory directory_;
    RemoteTimer remote_;
    test::TestBackend::User user_;
    std::shared_ptr<UserDefaultsStorage> storage_;
    std::shared_ptr<TimeEntryRepository> entries_;
    std::shared_ptr<ProjectRepository> projects_;
    std::shared_ptr<WorkspaceRepository> workspaces_;
    std::shared_ptr<TrackingStateRepository> states_;
    std::shared_ptr<SyncStateRepository> syncStates_;
    std::shared_ptr<SupabaseClient> client_;
    std::shared_ptr<SupabaseAuthService> auth_;
    std::shared_ptr<SyncEngine> engine_;
};

/// The requests the backend recorded for the user since the last call, by method.
void countRequests(benchmark::State& state, const std::string& userId) {
    const auto requests = backend().requests(userId);
    int gets = 0;
    int writes = 0;
    for (const auto& request : requests) {
        if (request.value("method", "") == "GET") {
            ++gets;
        } else {
            ++writes;
        }
    }
    state.counters["requests"] = static_cast<double>(requests.size());
    state.counters["gets"] = gets;
    state.counters["writes"] = writes;
    backend().clearRequests();
}

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

void BM_SteadySync(benchmark::State& state) {
    // One account for all repetitions: made and pushed once, outside the timing.
    static Device device;
    static const bool pushed = [] {
        device.sync();
        return true;
    }();
    benchmark::DoNotOptimize(pushed);
    backend().clearRequests();
    device.resetRemoteTime();
    const auto begin = Clock::now();
    for (auto _ : state) {
        device.sync();
    }
    const auto wall = Clock::now() - begin;
    const double runs = static_cast<double>(state.iterations());
    state.counters["remote_ms"] = milliseconds(device.remoteTime()) / runs;
    state.counters["local_ms"] = milliseconds(wall - device.remoteTime()) / runs;
    countRequests(state, device.userId());
    state.counters["requests"] = state.counters["requests"] / runs;
    state.counters["gets"] = state.counters["gets"] / runs;
    state.counters["writes"] = state.counters["writes"] / runs;
}
BENCHMARK(BM_SteadySync)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(5);

void BM_FirstPush(benchmark::State& state) {
    std::unique_ptr<Device> device;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh user with a full store, made (and the last one removed) outside the timing.
        device.reset();
        device = std::make_unique<Device>();
        device->resetRemoteTime();
        backend().clearRequests();
        state.ResumeTiming();
        const auto begin = Clock::now();
        device->sync();
        const auto wall = Clock::now() - begin;
        state.PauseTiming();
        state.counters["remote_ms"] = milliseconds(device->remoteTime());
        state.counters["local_ms"] = milliseconds(wall - device->remoteTime());
        state.counters["entry_push_ms"] = milliseconds(device->entryPushTime());
        countRequests(state, device->userId());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstPush)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);

void BM_FirstPull(benchmark::State& state) {
    // The 10,000 entries are on the backend once (pushed by one device); each repetition signs
    // in another device with an empty store, whose first run saves them all.
    static Device source;
    static const bool pushed = [] {
        source.sync();
        return true;
    }();
    benchmark::DoNotOptimize(pushed);
    std::unique_ptr<Device> device;
    for (auto _ : state) {
        state.PauseTiming();
        device.reset();
        device = Device::anotherOf(source);
        device->resetRemoteTime();
        backend().clearRequests();
        state.ResumeTiming();
        const auto begin = Clock::now();
        device->sync();
        const auto wall = Clock::now() - begin;
        state.PauseTiming();
        if (device->storedEntries() != kEntries) {
            state.SkipWithError("not every entry arrived");
        }
        state.counters["remote_ms"] = milliseconds(device->remoteTime());
        state.counters["local_ms"] = milliseconds(wall - device->remoteTime());
        countRequests(state, device->userId());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstPull)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);

/// Our share of the first push's request: the 10,000 rows as the store encodes its body.
void BM_EncodeEntryPush(benchmark::State& state) {
    const Uuid user = Uuid::random();
    const Uuid workspace = Uuid::random();
    const Calendar berlin = defaultTimeZone();
    const Date firstDay = dateFromUnixSeconds(1672531200.0);
    std::vector<TimeEntryRemoteDTO> rows;
    for (int i = 0; i < kEntries; ++i) {
        const Date start = addSeconds(firstDay, i * 8640.0);
        rows.push_back(TimeEntryRemoteDTO::fromEntry(
            TimeEntry{.id = Uuid::random(),
                      .projectId = Uuid::random(),
                      .day = berlin.startOfDay(start),
                      .startTime = start,
                      .endTime = addSeconds(start, 2400.0),
                      .source = TimeEntrySource::automatic,
                      .note = i % 3 == 0 ? std::optional<std::string>("Besprechung") : std::nullopt,
                      .updatedAt = start,
                      .deletedAt = std::nullopt,
                      .workspaceId = workspace},
            user, berlin));
    }
    for (auto _ : state) {
        nlohmann::json body = nlohmann::json::array();
        for (const auto& row : rows) {
            body.push_back(row.toJson());
        }
        const std::string text = body.dump();
        state.counters["body_bytes"] = static_cast<double>(text.size());
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_EncodeEntryPush)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
