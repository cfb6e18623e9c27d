// Whole sync runs of a heavy account against the local test backend, on the app's real SQLite
// store in a temporary directory: 10,000 time entries (ten a day over 1,000 days) and 20
// projects. Targets on the development machine: a steady run with nothing changed under 300 ms,
// a first sync that pushes everything under 2 s.
//   BM_SteadySync           both sides hold the same 10,000 entries; a run reads what changed
//                           since the last one (nothing), and writes and pushes nothing;
//   BM_FullSync             the same, but every run reads everything, as the first run of a
//                           session and one run a day do;
//   BM_SignedInIdleMinute   a minute at rest while an entry runs, driven as the app drives it:
//                           30 ticks, the keep-alive's sync request, the 60-second timer's run.
//                           Reports the sync's CPU time, runs, requests and local reads and
//                           writes per minute (the ticks' own cost apart, as tick_cpu_ms);
//   BM_FirstPush            a fresh account and a store full of offline entries; one run pushes
//                           them;
//   BM_FirstPull            another device of that account signs in with an empty store; its first
//                           run saves the 10,000 entries. Beside it, the database's own select of
//                           the same rows (libpq on the test backend's cluster): as rows, and as
//                           the JSON the REST front sends;
//   BM_EncodeEntryPush      our share of the first push's big request: encoding its body.
// Each run reports its requests (from the backend's record, per user) and where its time went:
// remote_ms is spent inside the remote stores (server + wire + encoding and decoding the rows),
// local_ms is the rest (the local store, merging, the engine). The backend runs for the life of
// this process (its own state directory; start.sh/stop.sh).

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cloud/CloudFakes.h"
#include "cloud/RestPaging.h"
#include "cloud/SupabaseAuthService.h"
#include "cloud/SupabaseProjectStore.h"
#include "cloud/SupabaseTimeEntryStore.h"
#include "cloud/SupabaseWorkspaceStore.h"
#include "cloud/SyncEngine.h"
#include "common/OwnBackend.h"
#include "core/ports/SystemClock.h"
#include "core/storage/CloudDataOwnerRepository.h"
#include "core/storage/DeviceEntryRepository.h"
#include "core/storage/ProjectRepository.h"
#include "core/storage/SyncStateRepository.h"
#include "core/storage/TimeEntryRepository.h"
#include "core/storage/TrackingStateRepository.h"
#include "core/storage/WorkspaceRepository.h"
#include "core/usecases/CloseRunningEntriesUseCase.h"
#include "core/usecases/EndLeftRunningEntryUseCase.h"
#include "core/usecases/ProcessTickUseCase.h"
#include "platform/UserDefaultsStorage.h"
#include "platform/http/CurlHttpTransport.h"
#include "support/FakeClock.h"
#include "support/FakeNetworkReachability.h"
#include "support/Fakes.h"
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

/// The app's store with its reads and writes counted: calls, and the records they read or
/// wrote.
class CountingStorage final : public KeyValueStorageProtocol {
  public:
    explicit CountingStorage(std::shared_ptr<UserDefaultsStorage> inner)
        : inner_(std::move(inner)) {}

    std::optional<StoredValue> loadValue(std::string_view key) override {
        auto value = inner_->loadValue(key);
        read(value ? 1 : 0);
        return value;
    }
    void saveValue(std::string_view key, const StoredValue& value) override {
        inner_->saveValue(key, value);
        written(1);
    }
    void remove(std::string_view key) override {
        inner_->remove(key);
        written(1);
    }
    std::vector<std::pair<std::string, StoredValue>> loadValues(std::string_view prefix) override {
        return counted(inner_->loadValues(prefix));
    }
    void removeAll(std::string_view prefix) override {
        inner_->removeAll(prefix);
        written(1);
    }
    void applyChanges(const std::vector<Change>& changes) override {
        inner_->applyChanges(changes);
        written(changes.size());
    }
    std::unique_lock<std::recursive_mutex> lockRecords() override { return inner_->lockRecords(); }
    void indexKeys(std::string_view prefix) override { inner_->indexKeys(prefix); }
    void saveIndexedValue(std::string_view key, const StoredValue& value, bool marked) override {
        inner_->saveIndexedValue(key, value, marked);
        written(1);
    }
    std::vector<std::pair<std::string, StoredValue>> loadMarkedValues(
        std::string_view prefix) override {
        return counted(inner_->loadMarkedValues(prefix));
    }
    void unmarkIfUnchanged(std::string_view key, const StoredValue& value) override {
        inner_->unmarkIfUnchanged(key, value);
    }
    void trackChanges(std::string_view prefix) override { inner_->trackChanges(prefix); }
    std::vector<std::pair<std::string, StoredValue>> loadChangedValues(
        std::string_view prefix) override {
        return counted(inner_->loadChangedValues(prefix));
    }
    bool forgetChangeIfUnchanged(std::string_view key, const StoredValue& value) override {
        return inner_->forgetChangeIfUnchanged(key, value);
    }
    void applyIndexedChanges(const std::vector<IndexedChange>& changes) override {
        inner_->applyIndexedChanges(changes);
        written(changes.size());
    }
    std::vector<std::pair<std::string, StoredValue>> loadValuesContaining(
        std::string_view prefix, std::string_view text) override {
        return counted(inner_->loadValuesContaining(prefix, text));
    }

    /// Calls that read, and the records they gave back.
    std::atomic<long> reads{0};
    std::atomic<long> recordsRead{0};
    /// Records written or removed.
    std::atomic<long> recordsWritten{0};

  private:
    void read(std::size_t records) {
        ++reads;
        recordsRead += static_cast<long>(records);
    }
    void written(std::size_t records) { recordsWritten += static_cast<long>(records); }
    std::vector<std::pair<std::string, StoredValue>> counted(
        std::vector<std::pair<std::string, StoredValue>> values) {
        read(values.size());
        return values;
    }

    std::shared_ptr<UserDefaultsStorage> inner_;
};

/// CPU time of the calling thread, which runs the engine's work here (the worker is driven by
/// hand) and its HTTP calls, but not the backend.
Clock::duration threadCpuTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(now.tv_sec) +
                                                       std::chrono::nanoseconds(now.tv_nsec));
}

class TimedEntryStore final : public RemoteTimeEntryStoreProtocol {
  public:
    TimedEntryStore(std::shared_ptr<RemoteTimeEntryStoreProtocol> inner, RemoteTimer& timer)
        : inner_(std::move(inner)), timer_(timer) {}
    std::vector<TimeEntryRemoteDTO> fetchAll(const Uuid& userId) override {
        return timer_.measure([&] { return inner_->fetchAll(userId); });
    }
    std::vector<TimeEntryRemoteDTO> fetchChangedSince(const Uuid& userId, Date since) override {
        return timer_.measure([&] { return inner_->fetchChangedSince(userId, since); });
    }
    std::vector<TimeEntryRemoteDTO> fetchByIds(const Uuid& userId,
                                               const std::vector<Uuid>& ids) override {
        return timer_.measure([&] { return inner_->fetchByIds(userId, ids); });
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
    const test::TestBackend& get() const { return backend_.get(); }

    /// Milliseconds the database takes for `query` over a local socket, as the superuser,
    /// result read whole by the client; the best of three.
    double queryMilliseconds(const std::string& query) const {
        std::ifstream clusterFile(bench::OwnBackend::stateDirectory() + "/cluster-dir");
        std::string cluster;
        std::getline(clusterFile, cluster);
        const std::string conninfo = "host=" + cluster + " dbname=postgres user=postgres";
        PGconn* connection = PQconnectdb(conninfo.c_str());
        if (PQstatus(connection) != CONNECTION_OK) {
            PQfinish(connection);
            throw std::runtime_error("no connection to the backend's database");
        }
        double best = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto begin = Clock::now();
            PGresult* result = PQexec(connection, query.c_str());
            const auto spent = Clock::now() - begin;
            const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
            PQclear(result);
            if (!ok) {
                PQfinish(connection);
                throw std::runtime_error("the query failed");
            }
            const double ms = std::chrono::duration<double, std::milli>(spent).count();
            best = attempt == 0 ? ms : std::min(best, ms);
        }
        PQfinish(connection);
        return best;
    }

  private:
    bench::OwnBackend backend_;
};

Backend& backendProcess() {
    static Backend instance;
    return instance;
}

const test::TestBackend& backend() {
    return backendProcess().get();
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
          storage_(std::make_shared<CountingStorage>(
              std::make_shared<UserDefaultsStorage>(directory_.path / "defaults.sqlite3"))),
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
        tick_ = std::make_shared<ProcessTickUseCase>(ProcessTickUseCase::Dependencies{
            .timeEntryRepository = entries_,
            .stateRepository = states_,
            .clock = clock_,
            .screenLockStatusProvider = std::make_shared<test::FakeScreenLock>(),
            .workspaceRepository = workspaces_,
            .deviceEntryRepository = devices,
            .recordLock = storage_,
            .logger = logger_});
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
             .mainScheduler = mainLoop_,
             .executor = worker_});
        statusSubscription_ = engine_->subscribeStatus([this](const SyncStatus& status) {
            if (status.kind() == SyncStatus::Kind::syncing)
                ++runs_;
        });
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

    /// Tracking switched on: the first tick opens the entry that then runs.
    void startTracking() {
        TrackingState state = states_->load();
        state.isEnabled = true;
        states_->save(state);
        tick_->execute();
    }

    struct Minute {
        Clock::duration syncCpu{};
        Clock::duration tickCpu{};
    };
    /// A minute at rest, as the app spends it: a tick every 2 s (the keep-alive among them asks
    /// for a sync when it changes today's entries, as the tracking service does), the quiet
    /// delay of the request, and the 60-second timer's run on the worker.
    Minute restAMinute() {
        Minute minute;
        for (int tick = 0; tick < 30; ++tick) {
            clock_->advance(2);
            auto begin = threadCpuTime();
            const auto before = entries_->entries(clock_->now());
            const auto snapshot = tick_->execute();
            const bool changed = snapshot.workDay.entries != before;
            minute.tickCpu += threadCpuTime() - begin;
            begin = threadCpuTime();
            if (changed)
                engine_->requestSync();
            mainLoop_->advance(2);
            worker_->advance(2);
            minute.syncCpu += threadCpuTime() - begin;
        }
        if (engine_->status().kind() != SyncStatus::Kind::succeeded) {
            throw std::runtime_error("the sync run failed: " + logger_->lastError);
        }
        return minute;
    }
    int runs() const { return runs_.load(); }
    /// The next run reads everything: this machine's clock moves on a day, as if the
    /// computer had slept, without the session's tokens growing older.
    void skipADay() { clock_->set(clock_->seconds() + 86'401.0); }
    const CountingStorage& storage() const { return *storage_; }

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

    std::shared_ptr<test::FakeClock> clock_ =
        std::make_shared<test::FakeClock>(SystemClock().now().time_since_epoch().count());
    std::shared_ptr<QuietLogger> logger_ = std::make_shared<QuietLogger>();
    TemporaryDirectory directory_;
    RemoteTimer remote_;
    test::TestBackend::User user_;
    std::shared_ptr<CountingStorage> storage_;
    std::shared_ptr<TimeEntryRepository> entries_;
    std::shared_ptr<ProjectRepository> projects_;
    std::shared_ptr<WorkspaceRepository> workspaces_;
    std::shared_ptr<TrackingStateRepository> states_;
    std::shared_ptr<SyncStateRepository> syncStates_;
    std::shared_ptr<SupabaseClient> client_;
    std::shared_ptr<SupabaseAuthService> auth_;
    std::shared_ptr<test::VirtualScheduler> mainLoop_ = std::make_shared<test::VirtualScheduler>();
    std::shared_ptr<test::ManualExecutor> worker_ = std::make_shared<test::ManualExecutor>();
    std::shared_ptr<ProcessTickUseCase> tick_;
    std::shared_ptr<SyncEngine> engine_;
    std::atomic<int> runs_{0};
    Subscription statusSubscription_;
};

/// The requests the backend recorded for the user since the last call, by method, each count
/// divided by `per` (the runs or minutes they are spread over).
void countRequests(benchmark::State& state, const std::string& userId, double per = 1) {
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
    state.counters["requests"] = static_cast<double>(requests.size()) / per;
    state.counters["gets"] = gets / per;
    state.counters["writes"] = writes / per;
    backend().clearRequests();
}

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

/// Where the runs' time went (inside the remote stores, and the rest) and their requests, each
/// per run.
void reportRuns(benchmark::State& state, const Device& device, Clock::duration wall, double runs) {
    state.counters["remote_ms"] = milliseconds(device.remoteTime()) / runs;
    state.counters["local_ms"] = milliseconds(wall - device.remoteTime()) / runs;
    countRequests(state, device.userId(), runs);
}

/// The accounts benchmarks keep for all their repetitions, one each.
enum class Kept { steady, full, pullSource };

/// The device of one kept account: made and pushed the first time it is asked for, outside the
/// timing. A static of its own, made after the backend and so ended before it.
template <Kept account>
Device& pushedDevice() {
    static Device device;
    static const bool pushed = [] {
        device.sync();
        return true;
    }();
    benchmark::DoNotOptimize(pushed);
    return device;
}

void BM_SteadySync(benchmark::State& state) {
    Device& device = pushedDevice<Kept::steady>();
    backend().clearRequests();
    device.resetRemoteTime();
    const auto begin = Clock::now();
    for (auto _ : state) {
        device.sync();
    }
    const auto wall = Clock::now() - begin;
    reportRuns(state, device, wall, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SteadySync)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(5);

void BM_FullSync(benchmark::State& state) {
    Device& device = pushedDevice<Kept::full>();
    backend().clearRequests();
    device.resetRemoteTime();
    Clock::duration wall{};
    for (auto _ : state) {
        state.PauseTiming();
        device.skipADay();
        state.ResumeTiming();
        const auto begin = Clock::now();
        device.sync();
        wall += Clock::now() - begin;
    }
    reportRuns(state, device, wall, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FullSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);

void BM_SignedInIdleMinute(benchmark::State& state) {
    // Pushed once, then tracking: the entry that runs is synced and kept alive from here on.
    static Device device;
    static const bool tracking = [] {
        device.sync();
        device.startTracking();
        device.restAMinute();
        device.restAMinute();
        return true;
    }();
    benchmark::DoNotOptimize(tracking);
    backend().clearRequests();
    const int runsBefore = device.runs();
    const long readsBefore = device.storage().reads;
    const long recordsReadBefore = device.storage().recordsRead;
    const long writtenBefore = device.storage().recordsWritten;
    Clock::duration syncCpu{};
    Clock::duration tickCpu{};
    for (auto _ : state) {
        const auto minute = device.restAMinute();
        syncCpu += minute.syncCpu;
        tickCpu += minute.tickCpu;
    }
    const double minutes = static_cast<double>(state.iterations());
    state.counters["sync_cpu_ms"] = milliseconds(syncCpu) / minutes;
    state.counters["tick_cpu_ms"] = milliseconds(tickCpu) / minutes;
    state.counters["runs"] = (device.runs() - runsBefore) / minutes;
    countRequests(state, device.userId(), minutes);
    // Of the sync and the ticks together.
    state.counters["local_reads"] =
        static_cast<double>(device.storage().reads - readsBefore) / minutes;
    state.counters["records_read"] =
        static_cast<double>(device.storage().recordsRead - recordsReadBefore) / minutes;
    state.counters["records_written"] =
        static_cast<double>(device.storage().recordsWritten - writtenBefore) / minutes;
}
// Each iteration is one simulated minute.
BENCHMARK(BM_SignedInIdleMinute)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(3);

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
        reportRuns(state, *device, wall, 1);
        state.counters["entry_push_ms"] = milliseconds(device->entryPushTime());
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
    Device& source = pushedDevice<Kept::pullSource>();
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
        reportRuns(state, *device, wall, 1);
        // What the database itself takes for the same rows, in the order the pages read them.
        const std::string rows = "SELECT * FROM public.time_entries WHERE user_id = '" +
                                 device->userId() + "' ORDER BY updated_at, id";
        state.counters["db_select_ms"] = backendProcess().queryMilliseconds(rows);
        state.counters["db_select_json_ms"] = backendProcess().queryMilliseconds(
            "SELECT coalesce(json_agg(t), '[]') FROM (" + rows + ") t");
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
        const std::string text = rowsJson(rows).dump();
        state.counters["body_bytes"] = static_cast<double>(text.size());
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_EncodeEntryPush)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
