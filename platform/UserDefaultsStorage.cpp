#include "platform/UserDefaultsStorage.h"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/storage/SqliteStatement.h"
#include "platform/storage/StoreConnection.h"
#include "platform/storage/StoreFileChecks.h"

namespace quorvel {

namespace fs = std::filesystem;
using namespace storage;

namespace {

// Another process holding the file (a second app instance, a crash recovery) gets this long.
constexpr int kBusyTimeoutMs = 5000;

using Kind = StorageOpenError::Kind;

fs::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return "/";
}

}  // namespace

UserDefaultsStorage::UserDefaultsStorage(fs::path file) : file_(std::move(file)) {
    // Nothing below writes to an existing file until it has been found to be our store: a
    // file that is not stays exactly as it was, for the user to look at or restore.
    createPrivateDirectories(file_, file_.parent_path());
    bool existed = inspectExistingFile(file_);
    requireWritableFolder(file_);
    // Without a log beside it the file alone is the store, and can be checked without SQLite
    // creating anything; with one, SQLite must first replay the log, which only touches the
    // -wal and -shm files, and the check runs on the real connection before any write.
    const bool checkBeforeOpening = existed && !hasLogBeside(file_);
    if (checkBeforeOpening) {
        sqlite3* reader = openImmutable(file_);
        try {
            checkLayout(file_, reader);
        } catch (...) {
            sqlite3_close_v2(reader);
            throw;
        }
        sqlite3_close_v2(reader);
    }
    if (!existed) {
        existed = !createPrivateFile(file_);
    }

    auto connection = std::make_unique<Connection>();
    const int opened = sqlite3_open_v2(file_.c_str(), &connection->db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
        throw sqliteOpenError(file_, connection->db, opened);
    }
    if (sqlite3_db_readonly(connection->db, "main") == 1) {
        throw StorageOpenError(file_, Kind::readOnly, "the file is read-only");
    }
    sqlite3_busy_timeout(connection->db, kBusyTimeoutMs);
    if (existed && !checkBeforeOpening) {
        // Closing the last connection would copy the log into the file: not into one that
        // turns out not to be our store.
        sqlite3_db_config(connection->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        checkLayout(file_, connection->db);
        sqlite3_db_config(connection->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    }

    // WAL keeps every commit atomic across a crash; NORMAL skips the fsync per commit, which
    // only an operating-system crash or power loss could need. A rowid table keeps a day
    // record (about 2 KB) in one leaf page, and the upsert below rewrites that page in place,
    // so a save appends a single page to the log.
    const char* setup =
        "PRAGMA journal_mode = WAL;"
        "PRAGMA synchronous = NORMAL;"
        "CREATE TABLE IF NOT EXISTS kv ("
        "  key TEXT PRIMARY KEY NOT NULL,"
        "  kind INTEGER NOT NULL,"
        "  value BLOB NOT NULL"
        ");";
    if (const int code = sqlite3_exec(connection->db, setup, nullptr, nullptr, nullptr);
        code != SQLITE_OK) {
        throw sqliteOpenError(file_, connection->db, code);
    }

    auto prepare = [&](Statement& statement, const char* sql) {
        if (preparePersistent(connection->db, statement, sql) != SQLITE_OK) {
            throw StorageOpenError(
                file_, Kind::foreignLayout,
                std::string("unexpected layout: ") + sqlite3_errmsg(connection->db));
        }
    };
    prepare(connection->load, "SELECT kind, value FROM kv WHERE key = ?1");
    prepare(connection->save,
            "INSERT INTO kv (key, kind, value) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (key) DO UPDATE SET kind = excluded.kind, value = excluded.value");
    prepare(connection->remove, "DELETE FROM kv WHERE key = ?1");
    prepare(connection->dataVersion, "PRAGMA data_version");
    prepare(connection->scanFrom, "SELECT key, kind, value FROM kv WHERE key >= ?1");
    prepare(connection->scanRange, "SELECT key, kind, value FROM kv WHERE key >= ?1 AND key < ?2");
    prepare(connection->removeFrom, "DELETE FROM kv WHERE key >= ?1");
    prepare(connection->removeRange, "DELETE FROM kv WHERE key >= ?1 AND key < ?2");
    prepare(connection->containingFrom,
            "SELECT key, kind, value FROM kv WHERE key >= ?1 AND kind = 0 AND instr(value, ?3)");
    prepare(connection->containingRange,
            "SELECT key, kind, value FROM kv WHERE key >= ?1 AND key < ?2 AND kind = 0"
            " AND instr(value, ?3)");

    // Files of an earlier run, or copied in by the user, may carry a wider mode; only now
    // that the file is known to be our store is its mode ours to change.
    restrictToOwner(file_);
    restrictToOwner(file_.string() + "-wal");
    restrictToOwner(file_.string() + "-shm");

    connection_ = std::move(connection);
}

UserDefaultsStorage::~UserDefaultsStorage() = default;

void UserDefaultsStorage::prepareFolder(const fs::path& file) {
    createPrivateDirectories(file, file.parent_path());
}

fs::path UserDefaultsStorage::defaultLocation() {
    fs::path dataHome;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
        dataHome = xdg;
    }
    if (!dataHome.is_absolute()) {
        dataHome = homeDirectory() / ".local" / "share";
    }
    return dataHome / "orbenu" / "defaults.sqlite3";
}

std::optional<StoredValue> UserDefaultsStorage::peekValue(const fs::path& file,
                                                          std::string_view key) noexcept {
    try {
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return std::nullopt;
        }
        sqlite3* db = openImmutable(file);
        std::optional<StoredValue> value;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT kind, value FROM kv WHERE key = ?1", -1, &statement,
                               nullptr) == SQLITE_OK) {
            bindText(statement, 1, key);
            if (sqlite3_step(statement) == SQLITE_ROW) {
                value = storedValueAt(statement, 0, 1);
            }
        }
        sqlite3_finalize(statement);
        sqlite3_close_v2(db);
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

/// How many values a connection keeps: the tick reads two keys every two seconds.
constexpr std::size_t kKeptValues = 4;

}  // namespace

std::optional<StoredValue> UserDefaultsStorage::loadValue(std::string_view key) {
    std::lock_guard lock(connectionMutex_);
    Connection& connection = *connection_;
    // A kept value is served while no other connection has committed since it was kept: the
    // tick reads the same two records every two seconds, and asking the file whether anything
    // changed costs far less than reading them.
    std::optional<std::int64_t> version;
    {
        StatementUse use(connection.dataVersion);
        if (sqlite3_step(*use) == SQLITE_ROW) {
            version = sqlite3_column_int64(*use, 0);
        }
    }
    if (!version || version != connection.keptVersion) {
        connection.kept.clear();
        connection.keptVersion = version;
    }
    if (const auto kept = std::find_if(connection.kept.begin(), connection.kept.end(),
                                       [&](const auto& value) { return value.key == key; });
        kept != connection.kept.end()) {
        return kept->value;
    }
    std::optional<StoredValue> value;
    {
        StatementUse use(connection.load);
        bindText(*use, 1, key);
        switch (const int code = sqlite3_step(*use)) {
            case SQLITE_ROW:
                value = storedValueAt(*use, 0, 1);
                break;
            case SQLITE_DONE:
                break;
            default:
                throw readFailure(file_, connection.db, code);
        }
    }
    if (version && sqlite3_get_autocommit(connection.db) != 0) {
        keepLocked(key, value);
    }
    return value;
}

void UserDefaultsStorage::keepLocked(std::string_view key,
                                     const std::optional<StoredValue>& value) {
    auto& kept = connection_->kept;
    std::erase_if(kept, [&](const auto& entry) { return entry.key == key; });
    if (kept.size() >= kKeptValues) {
        kept.erase(kept.begin());
    }
    kept.push_back({std::string(key), value});
}

void UserDefaultsStorage::wroteLocked(std::string_view key,
                                      const std::optional<StoredValue>& value) {
    auto& kept = connection_->kept;
    // Inside a transaction the write may still be rolled back: the key is read again.
    if (sqlite3_get_autocommit(connection_->db) == 0) {
        std::erase_if(kept, [&](const auto& entry) { return entry.key == key; });
        return;
    }
    keepLocked(key, value);
}

void UserDefaultsStorage::forgetKeptLocked() {
    connection_->kept.clear();
}

void UserDefaultsStorage::saveValue(std::string_view key, const StoredValue& value) {
    std::lock_guard lock(connectionMutex_);
    saveLocked(key, value);
}

void UserDefaultsStorage::saveLocked(std::string_view key, const StoredValue& value) {
    try {
        StatementUse use(connection_->save);
        bindEntry(*use, key, value);
        stepToEnd(file_, connection_->db, *use);
    } catch (...) {
        forgetKeptLocked();
        throw;
    }
    wroteLocked(key, value);
}

void UserDefaultsStorage::remove(std::string_view key) {
    std::lock_guard lock(connectionMutex_);
    removeLocked(key);
}

void UserDefaultsStorage::removeLocked(std::string_view key) {
    try {
        StatementUse use(connection_->remove);
        bindText(*use, 1, key);
        stepToEnd(file_, connection_->db, *use);
    } catch (...) {
        forgetKeptLocked();
        throw;
    }
    wroteLocked(key, std::nullopt);
}

std::vector<std::pair<std::string, StoredValue>> UserDefaultsStorage::loadValues(
    std::string_view prefix) {
    const auto upperBound = prefixUpperBound(prefix);
    std::lock_guard lock(connectionMutex_);
    return scanValues(file_, connection_->db, connection_->scanFrom, connection_->scanRange, prefix,
                      upperBound);
}

void UserDefaultsStorage::removeAll(std::string_view prefix) {
    const auto upperBound = prefixUpperBound(prefix);
    std::lock_guard lock(connectionMutex_);
    forgetKeptLocked();
    StatementUse use(upperBound ? connection_->removeRange : connection_->removeFrom);
    bindPrefix(*use, prefix, upperBound);
    stepToEnd(file_, connection_->db, *use);
}

void UserDefaultsStorage::applyChanges(const std::vector<Change>& changes) {
    std::lock_guard lock(connectionMutex_);
    sqlite3* db = connection_->db;
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw StorageError::encodingFailed();
    }
    try {
        for (const auto& change : changes) {
            if (change.value) {
                saveLocked(change.key, *change.value);
            } else {
                removeLocked(change.key);
            }
        }
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw StorageError::encodingFailed();
        }
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        forgetKeptLocked();
        throw;
    }
}

std::unique_lock<std::recursive_mutex> UserDefaultsStorage::lockRecords() {
    return std::unique_lock(recordMutex_);
}

std::vector<std::pair<std::string, StoredValue>> UserDefaultsStorage::loadValuesContaining(
    std::string_view prefix, std::string_view text) {
    const auto upperBound = prefixUpperBound(prefix);
    std::lock_guard lock(connectionMutex_);
    StatementUse use(upperBound ? connection_->containingRange : connection_->containingFrom);
    bindPrefix(*use, prefix, upperBound);
    // As a blob, so that the search compares bytes rather than characters.
    sqlite3_bind_blob(*use, 3, text.data() != nullptr ? text.data() : "",
                      static_cast<int>(text.size()), SQLITE_STATIC);
    return readKeyedValues(file_, connection_->db, *use);
}

}  // namespace quorvel
