// The index of days that hold a running entry, on both stores: whoever writes a day record,
// the scan finds every running entry, and it reads only the days the index marks.

#include <sqlite3.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "core/model/Project.h"
#include "core/storage/TimeEntryDTO.h"
#include "core/storage/TimeEntryRepository.h"
#include "platform/UserDefaultsStorage.h"
#include "support/Dates.h"
#include "support/InMemoryStorage.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::at;

const std::string kPrefix(kTimeEntriesKeyPrefix);

TimeEntry entryOn(const char* dayText, bool running = false) {
    const Date day = at(std::string(dayText) + " 00:00:00");
    const Date start = addSeconds(day, 8 * 3600);
    return TimeEntry{.id = Uuid::random(),
                     .projectId = Project::workTimeProjectId,
                     .day = day,
                     .startTime = start,
                     .endTime = running ? std::nullopt : std::optional<Date>(addSeconds(start, 60)),
                     .source = TimeEntrySource::automatic,
                     .note = std::nullopt,
                     .updatedAt = start,
                     .deletedAt = std::nullopt,
                     .workspaceId = Workspace::systemWorkspaceId};
}

std::string keyOf(const char* dayText) {
    return kPrefix + dayText;
}

std::string recordOf(const std::vector<TimeEntry>& entries) {
    std::vector<TimeEntryDTO> dtos;
    for (const auto& entry : entries) {
        dtos.push_back(TimeEntryDTO::from(entry));
    }
    return encodeRecord(dtos).dump();
}

/// The in-memory store of the core tests.
struct InMemoryStore {
    std::shared_ptr<KeyValueStorageProtocol> open() { return storage; }
    std::shared_ptr<test::InMemoryStorage> storage = std::make_shared<test::InMemoryStorage>();
};

/// The SQLite store; every `open()` is a new connection to the same file, as another process
/// would have.
struct FileStore {
    FileStore() {
        std::string pattern = (fs::temp_directory_path() / "orbenu-index-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        folder = pattern;
    }
    ~FileStore() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::shared_ptr<KeyValueStorageProtocol> open() {
        return std::make_shared<UserDefaultsStorage>(folder / "defaults.sqlite3");
    }
    fs::path folder;
};

template <class Store>
class RunningEntryIndex : public ::testing::Test {
  protected:
    Store store;
    std::shared_ptr<KeyValueStorageProtocol> storage = store.open();
    TimeEntryRepository entries{storage};

    std::set<std::string> markedKeys() {
        std::set<std::string> keys;
        for (const auto& [key, value] : storage->loadMarkedValues(kPrefix)) {
            keys.insert(key);
        }
        return keys;
    }
    std::set<Uuid> runningIds() {
        auto running = entries.runningEntries();
        EXPECT_TRUE(running.undecodableKeys.empty());
        std::set<Uuid> ids;
        for (const auto& entry : running.entries) {
            ids.insert(entry.id);
        }
        return ids;
    }
};

using Stores = ::testing::Types<InMemoryStore, FileStore>;
class StoreNames {
  public:
    template <class T>
    static std::string GetName(int) {
        return std::is_same_v<T, InMemoryStore> ? "in_memory" : "sqlite";
    }
};
TYPED_TEST_SUITE(RunningEntryIndex, Stores, StoreNames);

// History written before the index existed is all looked at once; after that only the days
// with a running entry are.
TYPED_TEST(RunningEntryIndex, StartsFromTheHistoryAndThenReadsOnlyRunningDays) {
    for (int day = 1; day <= 28; ++day) {
        const std::string text =
            "2024-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
        this->storage->saveValue(
            kPrefix + text, StoredValue{StoredValue::Kind::data,
                                        recordOf({entryOn(text.c_str()), entryOn(text.c_str())})});
    }
    const auto running = entryOn("2024-02-10", true);
    auto deletedRunning = entryOn("2024-02-11", true);
    deletedRunning.deletedAt = at("2024-02-12 00:00:00");
    this->storage->saveValue(
        keyOf("2024-02-10"),
        StoredValue{StoredValue::Kind::data, recordOf({entryOn("2024-02-10"), running})});
    this->storage->saveValue(keyOf("2024-02-11"),
                             StoredValue{StoredValue::Kind::data, recordOf({deletedRunning})});

    EXPECT_EQ(this->runningIds(), std::set<Uuid>{running.id});
    EXPECT_EQ(this->markedKeys(), std::set<std::string>{keyOf("2024-02-10")});
    EXPECT_EQ(this->runningIds(), std::set<Uuid>{running.id});

    // Another connection (the next start) uses the index as it was left.
    auto reopened = this->store.open();
    TimeEntryRepository later{reopened};
    ASSERT_EQ(later.runningEntries().entries, std::vector<TimeEntry>{running});
    EXPECT_EQ(this->markedKeys(), std::set<std::string>{keyOf("2024-02-10")});
}

// Every way a day record changes keeps the index on the safe side of the records.
TYPED_TEST(RunningEntryIndex, EveryWriterKeepsItRight) {
    this->entries.runningEntries();  // starts the index
    auto open = entryOn("2024-05-01", true);
    this->entries.save(open);
    EXPECT_EQ(this->runningIds(), std::set<Uuid>{open.id});

    auto ended = open;
    ended.endTime = addSeconds(open.startTime, 600);
    this->entries.save(ended);
    EXPECT_TRUE(this->runningIds().empty());
    EXPECT_TRUE(this->markedKeys().empty());

    // A sync run's repository, and a writer that knows nothing of the index (another
    // connection to the same store, an earlier version).
    auto fromSync = entryOn("2024-05-02", true);
    TimeEntryRepository syncSide{this->storage};
    syncSide.save(fromSync);
    auto other = this->store.open();
    auto fromElsewhere = entryOn("2024-05-03", true);
    other->saveValue(keyOf("2024-05-03"),
                     StoredValue{StoredValue::Kind::data, recordOf({fromElsewhere})});
    EXPECT_EQ(this->runningIds(), (std::set<Uuid>{fromSync.id, fromElsewhere.id}));

    // Deleted as a tombstone, removed for good, or the value is no record at all.
    auto tombstone = fromSync;
    tombstone.deletedAt = at("2024-05-04 00:00:00");
    syncSide.save(tombstone);
    this->entries.remove(fromElsewhere.id, fromElsewhere.day);
    EXPECT_TRUE(this->runningIds().empty());
    other->saveValue(keyOf("2024-05-05"), StoredValue{StoredValue::Kind::other,
                                                      recordOf({entryOn("2024-05-05", true)})});
    EXPECT_TRUE(this->runningIds().empty());

    this->entries.save(entryOn("2024-05-06", true));
    this->entries.removeAll();
    EXPECT_TRUE(this->markedKeys().empty());
    EXPECT_TRUE(this->runningIds().empty());
}

// A sync run saving days on its own connection and thread while the tick's scans run: the
// index ends up agreeing with the records.
TYPED_TEST(RunningEntryIndex, AgreesWithTheRecordsAfterConcurrentWriters) {
    this->entries.runningEntries();
    TimeEntryRepository syncSide{this->store.open()};
    std::thread sync([&] {
        for (int i = 0; i < 120; ++i) {
            const std::string day = "2024-05-0" + std::to_string(1 + i % 9);
            auto entry = entryOn(day.c_str(), i % 3 == 0);
            syncSide.save(entry);
            if (i % 4 == 0) {
                entry.endTime = addSeconds(entry.startTime, 30);
                syncSide.save(entry);
            }
        }
    });
    for (int i = 0; i < 60; ++i) {
        this->entries.runningEntries();
    }
    sync.join();
    std::set<Uuid> expected;
    for (const auto& entry : this->entries.allEntries()) {
        if (entry.isRunning()) {
            expected.insert(entry.id);
        }
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(this->runningIds(), expected);
}

// The scan never unmarks a day that was written after it read it.
TYPED_TEST(RunningEntryIndex, UnmarkingKeepsANewerWrite) {
    this->storage->indexKeys(kPrefix);
    const StoredValue read{StoredValue::Kind::data, recordOf({entryOn("2024-05-01")})};
    const StoredValue newer{StoredValue::Kind::data, recordOf({entryOn("2024-05-01", true)})};
    this->storage->saveValue(keyOf("2024-05-01"), read);
    this->storage->saveValue(keyOf("2024-05-01"), newer);
    this->storage->unmarkIfUnchanged(keyOf("2024-05-01"), read);
    EXPECT_EQ(this->markedKeys(), std::set<std::string>{keyOf("2024-05-01")});
    this->storage->unmarkIfUnchanged(keyOf("2024-05-01"), newer);
    EXPECT_TRUE(this->markedKeys().empty());
}

// A damaged day is named by every scan and left as it is; the other days are still found.
TYPED_TEST(RunningEntryIndex, DamagedDayIsNamedAndLeftAlone) {
    auto open = entryOn("2024-05-02", true);
    this->entries.save(open);
    this->storage->saveValue(keyOf("2024-05-01"), StoredValue{StoredValue::Kind::data, "[1]"});
    for (int scan = 0; scan < 2; ++scan) {
        auto running = this->entries.runningEntries();
        EXPECT_EQ(running.entries, std::vector<TimeEntry>{open});
        EXPECT_EQ(running.undecodableKeys, std::vector<std::string>{keyOf("2024-05-01")});
    }
    EXPECT_EQ(this->storage->loadValue(keyOf("2024-05-01"))->bytes, "[1]");
    EXPECT_THROW(this->entries.allEntries(), StorageError);
}

// A store whose index lost a part (a trigger dropped by hand, a half-copied file) marks every
// day again rather than trusting it.
TEST(RunningEntryIndexFile, IsRebuiltWhenPartOfItIsMissing) {
    FileStore store;
    auto running = entryOn("2024-05-01", true);
    {
        auto storage = store.open();
        TimeEntryRepository entries{storage};
        entries.save(entryOn("2024-04-30"));
        entries.runningEntries();
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((store.folder / "defaults.sqlite3").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER kv_mark_inserted", nullptr, nullptr, nullptr),
              SQLITE_OK);
    const std::string insert = "INSERT INTO kv (key, kind, value) VALUES ('" + keyOf("2024-05-01") +
                               "', 0, '" + recordOf({running}) + "')";
    ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    auto storage = store.open();
    TimeEntryRepository entries{storage};
    EXPECT_EQ(entries.runningEntries().entries, std::vector<TimeEntry>{running});
    // Whole again: a later plain insert is marked by the trigger.
    auto later = entryOn("2024-05-02", true);
    store.open()->saveValue(keyOf("2024-05-02"),
                            StoredValue{StoredValue::Kind::data, recordOf({later})});
    EXPECT_EQ(entries.runningEntries().entries.size(), 2u);
}

// Writes to keys no set covers (the tick's state, every two seconds) mark nothing, the file keeps
// the set as it is from one start to the next, and triggers of an earlier version are fitted
// anew, marking every day again.
TEST(RunningEntryIndexFile, TriggersSkipOtherKeysAndAreFittedOnce) {
    FileStore store;
    auto storage = store.open();
    TimeEntryRepository entries{storage};
    entries.save(entryOn("2024-04-30"));
    entries.runningEntries();  // looks at the day once and unmarks it
    const auto marked = [&] {
        std::set<std::string> keys;
        for (const auto& [key, value] : storage->loadMarkedValues(kPrefix)) {
            keys.insert(key);
        }
        return keys;
    };
    ASSERT_TRUE(marked().empty());

    const StoredValue state{StoredValue::Kind::data, "{}"};
    storage->saveValue("com.quorvel.trackingState", state);
    storage->saveValue("com.quorvel.timeEntries", state);
    storage->saveValue("com.quorvel.timeEntriez.2024-05-01", state);
    store.open()->indexKeys(kPrefix);  // the next start
    EXPECT_TRUE(marked().empty());

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((store.folder / "defaults.sqlite3").c_str(), &db), SQLITE_OK);
    const char* earlier =
        "DROP TRIGGER kv_mark_updated;"
        "CREATE TRIGGER kv_mark_updated AFTER UPDATE ON kv"
        "  WHEN EXISTS (SELECT 1 FROM kv_indexed_prefixes"
        "               WHERE NEW.key >= prefix AND (upper IS NULL OR NEW.key < upper))"
        "   AND NOT EXISTS (SELECT 1 FROM kv_marked WHERE key = NEW.key)"
        "  BEGIN INSERT INTO kv_marked (key) VALUES (NEW.key); END;";
    ASSERT_EQ(sqlite3_exec(db, earlier, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    store.open()->indexKeys(kPrefix);
    EXPECT_EQ(marked(), std::set<std::string>{keyOf("2024-04-30")});
    entries.runningEntries();
    storage->saveValue("com.quorvel.trackingState", state);
    EXPECT_TRUE(marked().empty());
    auto running = entryOn("2024-04-30", true);
    storage->saveValue(
        keyOf("2024-04-30"),
        StoredValue{StoredValue::Kind::data, recordOf({entryOn("2024-04-30"), running})});
    storage->saveValue("com.quorvel.trackingState", state);
    EXPECT_EQ(marked(), std::set<std::string>{keyOf("2024-04-30")});
}

}  // namespace
}  // namespace quorvel
