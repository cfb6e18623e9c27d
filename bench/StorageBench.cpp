// The SQLite store under the tick's load: small records and a day record of 8 entries.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/model/Project.h"
#include "core/storage/TimeEntryRepository.h"
#include "core/storage/TrackingStateRepository.h"
#include "core/storage/WorkspaceRepository.h"
#include "platform/UserDefaultsStorage.h"

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

/// One store file in a temporary directory, shared by every benchmark of the run.
class BenchStore {
  public:
    BenchStore() {
        // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
        // buffer. Only after it succeeds does the string hold the real directory name.
        std::string pattern = (fs::temp_directory_path() / "orbenu-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        directory_ = pattern;
        storage = std::make_shared<UserDefaultsStorage>(directory_ / "defaults.sqlite3");
    }
    ~BenchStore() {
        // Members are destroyed only after the destructor body, so without this reset the store
        // would still hold its reference while its directory is being deleted.
        storage.reset();
        // With an error_code, remove_all reports failure instead of throwing; an exception leaving
        // a destructor would end the process.
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }

    std::shared_ptr<UserDefaultsStorage> storage;

  private:
    fs::path directory_;
};

// Built on the first call and kept until the process exits, so records written by one benchmark
// are still there for the next. Each benchmark therefore writes what it reads before its timed
// loop.
BenchStore& store() {
    static BenchStore instance;
    return instance;
}

// 2024-05-01 00:00 Europe/Berlin.
const Date kDay = dateFromUnixSeconds(1714514400.0);

// Clears the stored entries first: the library may call a benchmark function several times, and
// the fresh random ids would otherwise pile up beyond 8. Entries start on the hour and last 50
// minutes, from 08:00-08:50 (i = 0) to 15:00-15:50 (i = 7). The returned copies carry the stored
// ids, so a caller can change one and save it again.
std::vector<TimeEntry> fillDay(TimeEntryRepository& entries) {
    entries.removeAll();
    std::vector<TimeEntry> day;
    for (int i = 0; i < 8; ++i) {
        const Date start = addSeconds(kDay, 8 * 3600.0 + 3600.0 * i);
        day.push_back(TimeEntry{Uuid::random(), Project::workTimeProjectId, kDay, start,
                                addSeconds(start, 3000.0), TimeEntrySource::automatic, std::nullopt,
                                addSeconds(start, 3000.0), std::nullopt,
                                Workspace::systemWorkspaceId});
        entries.save(day.back());
    }
    return day;
}

// Sets both optionals that callers rely on: lastTickDate, at noon, is dereferenced without a
// check. The active entry id is newly generated and matches none of fillDay's entries.
TrackingState runningState() {
    TrackingState state = TrackingState::initial();
    state.isEnabled = true;
    state.lastTickDate = addSeconds(kDay, 12 * 3600.0);
    state.activeEntryId = Uuid::random();
    state.activeEntryDay = kDay;
    return state;
}

// The store alone, without the JSON coding: a 2 KB value read and written under one key.
void BM_RawLoad2KB(benchmark::State& state) {
    auto& storage = *store().storage;
    storage.saveValue("raw", StoredValue{StoredValue::Kind::data, std::string(2048, 'x')});
    for (auto _ : state) {
        benchmark::DoNotOptimize(storage.loadValue("raw"));
    }
}
BENCHMARK(BM_RawLoad2KB);

void BM_RawSave2KB(benchmark::State& state) {
    auto& storage = *store().storage;
    StoredValue value{StoredValue::Kind::data, std::string(2048, 'x')};
    for (auto _ : state) {
        // Changes one byte so that no write repeats the value just stored, while the size stays at
        // 2048 bytes.
        ++value.bytes[0];
        storage.saveValue("raw", value);
    }
}
BENCHMARK(BM_RawSave2KB);

void BM_LoadSmallRecord(benchmark::State& state) {
    TrackingStateRepository repository(store().storage);
    repository.save(runningState());
    for (auto _ : state) {
        benchmark::DoNotOptimize(repository.load());
    }
}
BENCHMARK(BM_LoadSmallRecord);

void BM_SaveSmallRecord(benchmark::State& state) {
    TrackingStateRepository repository(store().storage);
    TrackingState tracking = runningState();
    for (auto _ : state) {
        // Moves on 2 seconds per pass, so each save carries a different record.
        tracking.lastTickDate = addSeconds(*tracking.lastTickDate, 2.0);
        repository.save(tracking);
    }
}
BENCHMARK(BM_SaveSmallRecord);

void BM_LoadDayRecordOf8(benchmark::State& state) {
    TimeEntryRepository entries(store().storage);
    fillDay(entries);
    for (auto _ : state) {
        benchmark::DoNotOptimize(entries.entries(kDay));
    }
}
BENCHMARK(BM_LoadDayRecordOf8);

// Replaces one entry of the 8: the keep-alive of a running entry (read, then write the day).
void BM_SaveDayRecordOf8(benchmark::State& state) {
    TimeEntryRepository entries(store().storage);
    auto day = fillDay(entries);
    // A reference into the local vector, valid because the vector doesn't grow afterwards.
    TimeEntry& last = day.back();
    for (auto _ : state) {
        // The first pass moves the end from 15:50:00 to 15:50:02. After 14,700 passes it reaches
        // midnight, but the entry's day field stays kDay.
        last.endTime = addSeconds(*last.endTime, 2.0);
        last.updatedAt = *last.endTime;
        entries.save(last);
    }
}
BENCHMARK(BM_SaveDayRecordOf8);

// The storage part of a steady tick: the state, the workspaces and today's entries read, the
// state written back.
void BM_SteadyTickStorage(benchmark::State& state) {
    TimeEntryRepository entries(store().storage);
    TrackingStateRepository tracking(store().storage);
    WorkspaceRepository workspaces(store().storage);
    fillDay(entries);
    workspaces.saveAll({Workspace{Uuid::random(), "Privat", WorkspaceType::personal,
                                  std::string(kDefaultTimeZoneIdentifier)}});
    tracking.save(runningState());
    for (auto _ : state) {
        // Reads back what the previous pass saved, so the date advances through the store itself:
        // 12:00:00, then 12:00:02. The save before the loop supplies the first value.
        TrackingState current = tracking.load();
        benchmark::DoNotOptimize(workspaces.fetchAll());
        benchmark::DoNotOptimize(entries.entries(kDay));
        current.lastTickDate = addSeconds(*current.lastTickDate, 2.0);
        tracking.save(current);
    }
}
BENCHMARK(BM_SteadyTickStorage);

}  // namespace
