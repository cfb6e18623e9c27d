#include "platform/UserDefaultsStorage.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Another process holding the file (a second app instance, a crash recovery) gets this long.
constexpr int kBusyTimeoutMs = 5000;

constexpr int kKindData = 0;
constexpr int kKindOther = 1;

/// A prepared statement kept for the life of the connection.
struct Statement {
    sqlite3_stmt* handle = nullptr;

    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(handle); }
};

/// Resets a cached statement when a use of it ends, so that no read transaction stays open
/// and no bound text outlives the call.
class StatementUse {
  public:
    explicit StatementUse(Statement& statement) : handle_(statement.handle) {}
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    ~StatementUse() {
        sqlite3_reset(handle_);
        sqlite3_clear_bindings(handle_);
    }

    sqlite3_stmt* operator*() const { return handle_; }

  private:
    sqlite3_stmt* handle_;
};

void bindText(sqlite3_stmt* statement, int index, std::string_view text) {
    // A null pointer would bind NULL, which matches no key; an empty view is still text.
    const char* data = text.data() != nullptr ? text.data() : "";
    // The text lives until the statement is reset at the end of the call.
    sqlite3_bind_text(statement, index, data, static_cast<int>(text.size()), SQLITE_STATIC);
}

std::string errnoText(int error) {
    return std::generic_category().message(error);
}

/// A read or write the file did not take, naming the file and the database's reason, and for
/// a failure of the file itself (disk full, I/O error) the system's too.
StorageError storeFailure(StorageError::Case kind, const fs::path& file, sqlite3* db, int code) {
    std::string text =
        (kind == StorageError::Case::decodingFailed ? "cannot read " : "cannot write ") +
        file.string() + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    switch (code & 0xFF) {
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
            if (const int error = db != nullptr ? sqlite3_system_errno(db) : 0; error != 0) {
                text += " (" + errnoText(error) + ")";
            }
            break;
        default:
            break;
    }
    return StorageError(kind, std::move(text));
}

StorageError readFailure(const fs::path& file, sqlite3* db, int code) {
    return storeFailure(StorageError::Case::decodingFailed, file, db, code);
}

StorageError writeFailure(const fs::path& file, sqlite3* db, int code) {
    return storeFailure(StorageError::Case::encodingFailed, file, db, code);
}

/// The smallest key greater than every key beginning with `prefix`, so that a prefix scan is
/// a plain range over the primary key; none when no such bound exists (empty or all 0xFF).
std::optional<std::string> prefixUpperBound(std::string_view prefix) {
    std::string bound(prefix);
    while (!bound.empty()) {
        auto last = static_cast<unsigned char>(bound.back());
        if (last != 0xFF) {
            bound.back() = static_cast<char>(last + 1);
            return bound;
        }
        bound.pop_back();
    }
    return std::nullopt;
}

StoredValue storedValueAt(sqlite3_stmt* statement, int kindColumn, int valueColumn) {
    StoredValue value;
    value.kind = sqlite3_column_int(statement, kindColumn) == kKindData ? StoredValue::Kind::data
                                                                        : StoredValue::Kind::other;
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, valueColumn));
    const int size = sqlite3_column_bytes(statement, valueColumn);
    if (bytes != nullptr && size > 0) {
        value.bytes.assign(bytes, static_cast<std::size_t>(size));
    }
    return value;
}

/// Reads every key and value a prefix scan yields: one of the statements that take the prefix
/// and, where the prefix has one, its upper bound.
std::vector<std::pair<std::string, StoredValue>> scanValues(
    const fs::path& file, sqlite3* db, Statement& from, Statement& range, std::string_view prefix,
    const std::optional<std::string>& upperBound) {
    StatementUse use(upperBound ? range : from);
    bindText(*use, 1, prefix);
    if (upperBound) {
        bindText(*use, 2, *upperBound);
    }
    std::vector<std::pair<std::string, StoredValue>> result;
    int step;
    while ((step = sqlite3_step(*use)) == SQLITE_ROW) {
        const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(*use, 0));
        const int keySize = sqlite3_column_bytes(*use, 0);
        result.emplace_back(
            std::string(key != nullptr ? key : "", static_cast<std::size_t>(keySize)),
            storedValueAt(*use, 1, 2));
    }
    if (step != SQLITE_DONE) {
        throw readFailure(file, db, step);
    }
    return result;
}

/// Binds a key, its kind and its bytes to the statement's first three parameters.
void bindEntry(sqlite3_stmt* statement, std::string_view key, const StoredValue& value) {
    bindText(statement, 1, key);
    sqlite3_bind_int(statement, 2, value.kind == StoredValue::Kind::data ? kKindData : kKindOther);
    // data() is never null, so an empty value stays an empty blob rather than NULL.
    sqlite3_bind_blob(statement, 3, value.bytes.data(), static_cast<int>(value.bytes.size()),
                      SQLITE_STATIC);
}

using Kind = StorageOpenError::Kind;

/// Creates the missing directories of `directory`, each readable by the user alone.
void createPrivateDirectories(const fs::path& file, const fs::path& directory) {
    if (directory.empty()) {
        return;
    }
    fs::path current;
    for (const auto& part : directory) {
        current /= part;
        struct stat info {};
        if (::stat(current.c_str(), &info) == 0) {
            continue;
        }
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            throw StorageOpenError(file, Kind::folderUnavailable,
                                   "cannot create " + current.string() + ": " + errnoText(errno));
        }
    }
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw StorageOpenError(file, Kind::folderUnavailable,
                               directory.string() + " is not a directory");
    }
}

/// Takes group and other access away from an existing file; never adds any.
void restrictToOwner(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
        ::chmod(path.c_str(), info.st_mode & 0700);
    }
}

// The first bytes of every SQLite database file.
constexpr char kSqliteMagic[] = "SQLite format 3";
constexpr std::size_t kSqliteHeaderSize = 100;

/// Looks at an existing file without changing it: what is in its place, whether it may be
/// written, and whether its first bytes are those of a whole SQLite database. Returns false
/// when there is no file yet.
bool inspectExistingFile(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        throw StorageOpenError(file, Kind::unreadable, errnoText(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw StorageOpenError(
            file, Kind::notAFile,
            S_ISDIR(info.st_mode) ? "a directory is in its place" : "not a regular file");
    }
    // The owner's write bit counts even where the process could write anyway (root): a file
    // made read-only was made so on purpose, and the app would save into it all the time.
    if ((info.st_mode & S_IWUSR) == 0 || ::access(file.c_str(), W_OK) != 0) {
        throw StorageOpenError(file, Kind::readOnly, "the file is read-only");
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw StorageOpenError(file, Kind::unreadable, errnoText(errno));
    }
    unsigned char header[kSqliteHeaderSize] = {};
    std::size_t got = 0;
    while (got < sizeof header) {
        const ssize_t n = ::pread(fd, header + got, sizeof header - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw StorageOpenError(file, Kind::unreadable, errnoText(error));
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size == 0) {
        // Made by an earlier start that ended before creating the table: a new store.
        return true;
    }
    const std::size_t magicSize = sizeof kSqliteMagic;  // with its NUL, as stored
    const std::size_t compared = std::min<std::size_t>(got, magicSize);
    if (std::memcmp(header, kSqliteMagic, compared) != 0) {
        throw StorageOpenError(file, Kind::notADatabase, "the file is not a database");
    }
    if (got < kSqliteHeaderSize) {
        throw StorageOpenError(file, Kind::damaged,
                               "the database is cut short (" + std::to_string(size) + " bytes)");
    }
    std::uint32_t pageSize = (std::uint32_t{header[16]} << 8) | header[17];
    if (pageSize == 1) {
        pageSize = 65536;
    }
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
        throw StorageOpenError(file, Kind::damaged, "the database header is damaged");
    }
    // SQLite only ever writes whole pages.
    if (size % pageSize != 0) {
        throw StorageOpenError(file, Kind::damaged,
                               "the database is cut short (" + std::to_string(size) +
                                   " bytes, pages of " + std::to_string(pageSize) + ")");
    }
    return true;
}

/// The directory must take the -wal and -shm files beside the database.
void requireWritableFolder(const fs::path& file) {
    const fs::path directory = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (::access(directory.c_str(), W_OK | X_OK) != 0) {
        throw StorageOpenError(file, Kind::readOnly,
                               "the folder " + directory.string() + " cannot be written");
    }
}

/// Creates the database file with mode 0600 before SQLite opens it; SQLite gives its -wal
/// and -shm files the mode of the database file. Returns false when another start made it
/// meanwhile; it is then inspected like any existing file.
bool createPrivateFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            inspectExistingFile(file);
            return false;
        }
        throw StorageOpenError(file, Kind::folderUnavailable, errnoText(errno));
    }
    ::close(fd);
    return true;
}

StorageOpenError sqliteOpenError(const fs::path& file, sqlite3* db, int code) {
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    switch (code & 0xFF) {
        case SQLITE_NOTADB:
            return StorageOpenError(file, Kind::notADatabase, message);
        case SQLITE_CORRUPT:
            return StorageOpenError(file, Kind::damaged, message);
        case SQLITE_READONLY:
            return StorageOpenError(file, Kind::readOnly, message);
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_IOERR:
            return StorageOpenError(file, Kind::unreadable, message);
        default:
            return StorageOpenError(file, Kind::other, message);
    }
}

/// The rows of a one-column query, as text.
std::vector<std::string> textColumn(const fs::path& file, sqlite3* db, const char* sql,
                                    int column = 0) {
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    std::vector<std::string> rows;
    while (code == SQLITE_OK || code == SQLITE_ROW) {
        code = sqlite3_step(statement);
        if (code == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, column);
            rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
        }
    }
    if (code != SQLITE_DONE) {
        auto error = sqliteOpenError(file, db, code);
        sqlite3_finalize(statement);
        throw error;
    }
    sqlite3_finalize(statement);
    return rows;
}

/// Reads, never writes: the file must be empty of tables (a new store) or hold our `kv`
/// table, and pass SQLite's structural check. Other tables are left to later versions.
void checkLayout(const fs::path& file, sqlite3* db) {
    const auto tables =
        textColumn(file, db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
    if (tables.empty()) {
        return;
    }
    if (std::find(tables.begin(), tables.end(), "kv") == tables.end()) {
        std::string names;
        for (const auto& name : tables) {
            names += (names.empty() ? "" : ", ") + name;
        }
        throw StorageOpenError(file, Kind::foreignLayout,
                               "the database holds other tables (" + names + ")");
    }
    const auto columns = textColumn(file, db, "PRAGMA table_info(kv)", 1);
    if (columns != std::vector<std::string>{"key", "kind", "value"}) {
        throw StorageOpenError(file, Kind::foreignLayout, "the table kv has other columns");
    }
    const auto check = textColumn(file, db, "PRAGMA quick_check");
    if (check.empty() || check.front() != "ok") {
        throw StorageOpenError(file, Kind::damaged,
                               "the database is damaged: " + (check.empty() ? "" : check.front()));
    }
}

/// `file:` URI of a path, every byte outside the unreserved set percent-encoded.
std::string fileUri(const fs::path& file) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : file.string()) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xF];
        }
    }
    return uri;
}

/// A connection that reads the file as it lies on disk: no lock, no -wal or -shm file, no
/// write of any kind. Only exact while no log of unsaved commits lies beside the file.
sqlite3* openImmutable(const fs::path& file) {
    sqlite3* db = nullptr;
    const std::string uri = fileUri(file) + "?immutable=1";
    const int code =
        sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (code != SQLITE_OK) {
        auto error = sqliteOpenError(file, db, code);
        sqlite3_close_v2(db);
        throw error;
    }
    return db;
}

bool hasLogBeside(const fs::path& file) {
    struct stat info {};
    const std::string log = file.string() + "-wal";
    return ::stat(log.c_str(), &info) == 0 && info.st_size > 0;
}

// The index of marked keys: the indexed prefixes (with the bound that ends each one), the
// marked keys, and triggers that mark every key an insert or update under an indexed prefix
// touches, whoever writes it. Only a save that says its record needs no look unmarks. The
// triggers test for an existing mark rather than insert "OR IGNORE": the conflict policy of
// the upsert that fires them would override that of the trigger.
constexpr const char* kIndexSchema =
    "CREATE TABLE IF NOT EXISTS kv_indexed_prefixes ("
    "  prefix TEXT PRIMARY KEY NOT NULL,"
    "  upper TEXT"
    ");"
    "CREATE TABLE IF NOT EXISTS kv_marked (key TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID;"
    "CREATE TRIGGER IF NOT EXISTS kv_mark_inserted AFTER INSERT ON kv"
    "  WHEN EXISTS (SELECT 1 FROM kv_indexed_prefixes"
    "               WHERE NEW.key >= prefix AND (upper IS NULL OR NEW.key < upper))"
    "   AND NOT EXISTS (SELECT 1 FROM kv_marked WHERE key = NEW.key)"
    "  BEGIN INSERT INTO kv_marked (key) VALUES (NEW.key); END;"
    "CREATE TRIGGER IF NOT EXISTS kv_mark_updated AFTER UPDATE ON kv"
    "  WHEN EXISTS (SELECT 1 FROM kv_indexed_prefixes"
    "               WHERE NEW.key >= prefix AND (upper IS NULL OR NEW.key < upper))"
    "   AND NOT EXISTS (SELECT 1 FROM kv_marked WHERE key = NEW.key)"
    "  BEGIN INSERT INTO kv_marked (key) VALUES (NEW.key); END;"
    "CREATE TRIGGER IF NOT EXISTS kv_unmark_deleted AFTER DELETE ON kv"
    "  BEGIN DELETE FROM kv_marked WHERE key = OLD.key; END;";

constexpr const char* kIndexSchemaCount =
    "SELECT count(*) FROM sqlite_master WHERE name IN ('kv_indexed_prefixes', 'kv_marked',"
    " 'kv_mark_inserted', 'kv_mark_updated', 'kv_unmark_deleted')";
constexpr int kIndexSchemaObjects = 5;

// The change marks, kept the same way: the tracked prefixes, the changed keys, and triggers
// that mark every key an insert or update under a tracked prefix touches. A removed key has
// nothing left to read and loses its mark.
constexpr const char* kChangeSchema =
    "CREATE TABLE IF NOT EXISTS kv_changed_prefixes ("
    "  prefix TEXT PRIMARY KEY NOT NULL,"
    "  upper TEXT"
    ");"
    "CREATE TABLE IF NOT EXISTS kv_changed (key TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID;"
    "CREATE TRIGGER IF NOT EXISTS kv_change_inserted AFTER INSERT ON kv"
    "  WHEN EXISTS (SELECT 1 FROM kv_changed_prefixes"
    "               WHERE NEW.key >= prefix AND (upper IS NULL OR NEW.key < upper))"
    "   AND NOT EXISTS (SELECT 1 FROM kv_changed WHERE key = NEW.key)"
    "  BEGIN INSERT INTO kv_changed (key) VALUES (NEW.key); END;"
    "CREATE TRIGGER IF NOT EXISTS kv_change_updated AFTER UPDATE ON kv"
    "  WHEN EXISTS (SELECT 1 FROM kv_changed_prefixes"
    "               WHERE NEW.key >= prefix AND (upper IS NULL OR NEW.key < upper))"
    "   AND NOT EXISTS (SELECT 1 FROM kv_changed WHERE key = NEW.key)"
    "  BEGIN INSERT INTO kv_changed (key) VALUES (NEW.key); END;"
    "CREATE TRIGGER IF NOT EXISTS kv_change_deleted AFTER DELETE ON kv"
    "  BEGIN DELETE FROM kv_changed WHERE key = OLD.key; END;";

constexpr const char* kChangeSchemaCount =
    "SELECT count(*) FROM sqlite_master WHERE name IN ('kv_changed_prefixes', 'kv_changed',"
    " 'kv_change_inserted', 'kv_change_updated', 'kv_change_deleted')";
constexpr int kChangeSchemaObjects = 5;

/// Runs one statement that returns no rows, or whose first row's first column is wanted.
std::optional<std::int64_t> runOnce(const fs::path& file, sqlite3* db, const char* sql,
                                    std::string_view first = {},
                                    std::optional<std::string_view> second = std::nullopt) {
    Statement statement;
    if (const int code = sqlite3_prepare_v2(db, sql, -1, &statement.handle, nullptr);
        code != SQLITE_OK) {
        throw writeFailure(file, db, code);
    }
    if (sqlite3_bind_parameter_count(statement.handle) >= 1) {
        bindText(statement.handle, 1, first);
    }
    if (sqlite3_bind_parameter_count(statement.handle) >= 2 && second) {
        bindText(statement.handle, 2, *second);
    }
    switch (const int code = sqlite3_step(statement.handle)) {
        case SQLITE_ROW:
            return sqlite3_column_int64(statement.handle, 0);
        case SQLITE_DONE:
            return std::nullopt;
        default:
            throw writeFailure(file, db, code);
    }
}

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

struct UserDefaultsStorage::Connection {
    sqlite3* db = nullptr;
    Statement load;
    Statement save;
    Statement remove;
    Statement scanFrom;
    Statement scanRange;
    Statement removeFrom;
    Statement removeRange;
    Statement containingFrom;
    Statement containingRange;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // close_v2 waits for the statements, which are finalized right after this body.
    ~Connection() { sqlite3_close_v2(db); }
};

struct UserDefaultsStorage::ChangeStatements {
    Statement isChanged;
    Statement unmark;
    Statement holds;
    Statement scanFrom;
    Statement scanRange;
};

struct UserDefaultsStorage::IndexStatements {
    Statement begin;
    Statement commit;
    Statement rollback;
    Statement unmark;
    Statement unmarkIfUnchanged;
    Statement scanFrom;
    Statement scanRange;
};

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
        if (sqlite3_prepare_v3(connection->db, sql, -1, SQLITE_PREPARE_PERSISTENT,
                               &statement.handle, nullptr) != SQLITE_OK) {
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

std::optional<StoredValue> UserDefaultsStorage::loadValue(std::string_view key) {
    std::lock_guard lock(connectionMutex_);
    StatementUse use(connection_->load);
    bindText(*use, 1, key);
    switch (const int code = sqlite3_step(*use)) {
        case SQLITE_ROW:
            return storedValueAt(*use, 0, 1);
        case SQLITE_DONE:
            return std::nullopt;
        default:
            throw readFailure(file_, connection_->db, code);
    }
}

void UserDefaultsStorage::saveValue(std::string_view key, const StoredValue& value) {
    std::lock_guard lock(connectionMutex_);
    saveLocked(key, value);
}

void UserDefaultsStorage::saveLocked(std::string_view key, const StoredValue& value) {
    StatementUse use(connection_->save);
    bindEntry(*use, key, value);
    if (const int code = sqlite3_step(*use); code != SQLITE_DONE) {
        throw writeFailure(file_, connection_->db, code);
    }
}

void UserDefaultsStorage::remove(std::string_view key) {
    std::lock_guard lock(connectionMutex_);
    removeLocked(key);
}

void UserDefaultsStorage::removeLocked(std::string_view key) {
    StatementUse use(connection_->remove);
    bindText(*use, 1, key);
    if (const int code = sqlite3_step(*use); code != SQLITE_DONE) {
        throw writeFailure(file_, connection_->db, code);
    }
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
    StatementUse use(upperBound ? connection_->removeRange : connection_->removeFrom);
    bindText(*use, 1, prefix);
    if (upperBound) {
        bindText(*use, 2, *upperBound);
    }
    if (const int code = sqlite3_step(*use); code != SQLITE_DONE) {
        throw writeFailure(file_, connection_->db, code);
    }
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
        throw;
    }
}

std::unique_lock<std::recursive_mutex> UserDefaultsStorage::lockRecords() {
    return std::unique_lock(recordMutex_);
}

void UserDefaultsStorage::indexKeys(std::string_view prefix) {
    const auto upperBound = prefixUpperBound(prefix);
    std::lock_guard lock(connectionMutex_);
    sqlite3* db = connection_->db;
    runOnce(file_, db, "BEGIN IMMEDIATE");
    try {
        if (runOnce(file_, db, kIndexSchemaCount).value_or(0) != kIndexSchemaObjects) {
            if (const int code = sqlite3_exec(db, kIndexSchema, nullptr, nullptr, nullptr);
                code != SQLITE_OK) {
                throw writeFailure(file_, db, code);
            }
            // Part of the index was missing, so writes may have gone unmarked: every key of
            // every indexed prefix is looked at again.
            runOnce(file_, db,
                    "INSERT OR IGNORE INTO kv_marked (key) SELECT kv.key FROM kv"
                    " JOIN kv_indexed_prefixes p"
                    " ON kv.key >= p.prefix AND (p.upper IS NULL OR kv.key < p.upper)");
        }
        runOnce(file_, db,
                "INSERT OR IGNORE INTO kv_indexed_prefixes (prefix, upper) VALUES (?1, ?2)", prefix,
                upperBound);
        if (sqlite3_changes(db) == 1) {
            runOnce(file_, db,
                    "INSERT OR IGNORE INTO kv_marked (key) SELECT key FROM kv"
                    " WHERE key >= ?1 AND (?2 IS NULL OR key < ?2)",
                    prefix, upperBound);
        }
        runOnce(file_, db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    if (index_) {
        return;
    }
    auto statements = std::make_unique<IndexStatements>();
    auto prepare = [&](Statement& statement, const char* sql) {
        if (const int code = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT,
                                                &statement.handle, nullptr);
            code != SQLITE_OK) {
            throw writeFailure(file_, db, code);
        }
    };
    prepare(statements->begin, "BEGIN IMMEDIATE");
    prepare(statements->commit, "COMMIT");
    prepare(statements->rollback, "ROLLBACK");
    prepare(statements->unmark, "DELETE FROM kv_marked WHERE key = ?1");
    prepare(statements->unmarkIfUnchanged,
            "DELETE FROM kv_marked WHERE key = ?1 AND EXISTS"
            " (SELECT 1 FROM kv WHERE key = ?1 AND kind = ?2 AND value = ?3)");
    // CROSS JOIN keeps the few marked keys as the outer loop; left to itself the planner may
    // walk every value under the prefix and look each one up in the marks.
    prepare(statements->scanFrom,
            "SELECT kv.key, kv.kind, kv.value FROM kv_marked m CROSS JOIN kv ON kv.key = m.key"
            " WHERE m.key >= ?1");
    prepare(statements->scanRange,
            "SELECT kv.key, kv.kind, kv.value FROM kv_marked m CROSS JOIN kv ON kv.key = m.key"
            " WHERE m.key >= ?1 AND m.key < ?2");
    index_ = std::move(statements);
}

void UserDefaultsStorage::saveIndexedValue(std::string_view key, const StoredValue& value,
                                           bool marked) {
    std::lock_guard lock(connectionMutex_);
    // A marked save is a plain one: the triggers mark the key. Before this connection knows
    // the index, a plain save errs the safe way too.
    if (marked || !index_) {
        saveLocked(key, value);
        return;
    }
    sqlite3* db = connection_->db;
    auto step = [&](Statement& statement) {
        StatementUse use(statement);
        if (const int code = sqlite3_step(*use); code != SQLITE_DONE) {
            throw writeFailure(file_, db, code);
        }
    };
    step(index_->begin);
    try {
        saveLocked(key, value);
        {
            StatementUse use(index_->unmark);
            bindText(*use, 1, key);
            if (const int code = sqlite3_step(*use); code != SQLITE_DONE) {
                throw writeFailure(file_, db, code);
            }
        }
        step(index_->commit);
    } catch (...) {
        StatementUse use(index_->rollback);
        sqlite3_step(*use);
        throw;
    }
}

std::vector<std::pair<std::string, StoredValue>> UserDefaultsStorage::loadMarkedValues(
    std::string_view prefix) {
    const auto upperBound = prefixUpperBound(prefix);
    {
        std::lock_guard lock(connectionMutex_);
        if (index_) {
            return scanValues(file_, connection_->db, index_->scanFrom, index_->scanRange, prefix,
                              upperBound);
        }
    }
    return loadValues(prefix);
}

void UserDefaultsStorage::unmarkIfUnchanged(std::string_view key, const StoredValue& value) {
    std::lock_guard lock(connectionMutex_);
    if (!index_) {
        return;
    }
    StatementUse use(index_->unmarkIfUnchanged);
    bindEntry(*use, key, value);
    if (const int code = sqlite3_step(*use); code != SQLITE_DONE) {
        throw writeFailure(file_, connection_->db, code);
    }
}

void UserDefaultsStorage::trackChanges(std::string_view prefix) {
    const auto upperBound = prefixUpperBound(prefix);
    std::lock_guard lock(connectionMutex_);
    sqlite3* db = connection_->db;
    runOnce(file_, db, "BEGIN IMMEDIATE");
    try {
        if (runOnce(file_, db, kChangeSchemaCount).value_or(0) != kChangeSchemaObjects) {
            if (const int code = sqlite3_exec(db, kChangeSchema, nullptr, nullptr, nullptr);
                code != SQLITE_OK) {
                throw writeFailure(file_, db, code);
            }
            // Part of it was missing, so writes may have gone unmarked: every key of every
            // tracked prefix counts as changed again.
            runOnce(file_, db,
                    "INSERT OR IGNORE INTO kv_changed (key) SELECT kv.key FROM kv"
                    " JOIN kv_changed_prefixes p"
                    " ON kv.key >= p.prefix AND (p.upper IS NULL OR kv.key < p.upper)");
        }
        runOnce(file_, db,
                "INSERT OR IGNORE INTO kv_changed_prefixes (prefix, upper) VALUES (?1, ?2)", prefix,
                upperBound);
        if (sqlite3_changes(db) == 1) {
            runOnce(file_, db,
                    "INSERT OR IGNORE INTO kv_changed (key) SELECT key FROM kv"
                    " WHERE key >= ?1 AND (?2 IS NULL OR key < ?2)",
                    prefix, upperBound);
        }
        runOnce(file_, db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    if (changes_) {
        return;
    }
    auto statements = std::make_unique<ChangeStatements>();
    auto prepare = [&](Statement& statement, const char* sql) {
        if (const int code = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT,
                                                &statement.handle, nullptr);
            code != SQLITE_OK) {
            throw readFailure(file_, db, code);
        }
    };
    prepare(statements->isChanged, "SELECT 1 FROM kv_changed WHERE key = ?1");
    prepare(statements->unmark, "DELETE FROM kv_changed WHERE key = ?1");
    prepare(statements->holds, "SELECT 1 FROM kv WHERE key = ?1 AND kind = ?2 AND value = ?3");
    // As for the marked keys: the few changed keys are the outer loop.
    prepare(statements->scanFrom,
            "SELECT kv.key, kv.kind, kv.value FROM kv_changed c CROSS JOIN kv ON kv.key = c.key"
            " WHERE c.key >= ?1");
    prepare(statements->scanRange,
            "SELECT kv.key, kv.kind, kv.value FROM kv_changed c CROSS JOIN kv ON kv.key = c.key"
            " WHERE c.key >= ?1 AND c.key < ?2");
    changes_ = std::move(statements);
}

std::vector<std::pair<std::string, StoredValue>> UserDefaultsStorage::loadChangedValues(
    std::string_view prefix) {
    const auto upperBound = prefixUpperBound(prefix);
    {
        std::lock_guard lock(connectionMutex_);
        if (changes_) {
            return scanValues(file_, connection_->db, changes_->scanFrom, changes_->scanRange,
                              prefix, upperBound);
        }
    }
    return loadValues(prefix);
}

bool UserDefaultsStorage::isChangedLocked(std::string_view key) {
    StatementUse use(changes_->isChanged);
    bindText(*use, 1, key);
    const int step = sqlite3_step(*use);
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
        throw readFailure(file_, connection_->db, step);
    }
    return step == SQLITE_ROW;
}

void UserDefaultsStorage::unmarkChangeLocked(std::string_view key) {
    StatementUse use(changes_->unmark);
    bindText(*use, 1, key);
    if (const int code = sqlite3_step(*use); code != SQLITE_DONE) {
        throw writeFailure(file_, connection_->db, code);
    }
}

bool UserDefaultsStorage::forgetChangeIfUnchanged(std::string_view key, const StoredValue& value) {
    std::lock_guard lock(connectionMutex_);
    if (!changes_) {
        return false;
    }
    {
        StatementUse use(changes_->holds);
        bindEntry(*use, key, value);
        const int step = sqlite3_step(*use);
        if (step == SQLITE_DONE) {
            return false;
        }
        if (step != SQLITE_ROW) {
            throw readFailure(file_, connection_->db, step);
        }
    }
    unmarkChangeLocked(key);
    return true;
}

void UserDefaultsStorage::applyIndexedChanges(const std::vector<IndexedChange>& changes) {
    std::lock_guard lock(connectionMutex_);
    sqlite3* db = connection_->db;
    if (const int code = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        code != SQLITE_OK) {
        throw writeFailure(file_, db, code);
    }
    try {
        for (const auto& change : changes) {
            if (!change.value) {
                removeLocked(change.key);
                continue;
            }
            // Known before the write, whose triggers mark the key.
            const bool keepUnmarked = !change.changed && changes_ && !isChangedLocked(change.key);
            saveLocked(change.key, *change.value);
            if (!change.marked && index_) {
                StatementUse use(index_->unmark);
                bindText(*use, 1, change.key);
                if (const int code = sqlite3_step(*use); code != SQLITE_DONE) {
                    throw writeFailure(file_, db, code);
                }
            }
            if (keepUnmarked) {
                unmarkChangeLocked(change.key);
            }
        }
        if (const int code = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            code != SQLITE_OK) {
            throw writeFailure(file_, db, code);
        }
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::vector<std::pair<std::string, StoredValue>> UserDefaultsStorage::loadValuesContaining(
    std::string_view prefix, std::string_view text) {
    const auto upperBound = prefixUpperBound(prefix);
    std::lock_guard lock(connectionMutex_);
    StatementUse use(upperBound ? connection_->containingRange : connection_->containingFrom);
    bindText(*use, 1, prefix);
    if (upperBound) {
        bindText(*use, 2, *upperBound);
    }
    // As a blob, so that the search compares bytes rather than characters.
    sqlite3_bind_blob(*use, 3, text.data() != nullptr ? text.data() : "",
                      static_cast<int>(text.size()), SQLITE_STATIC);
    std::vector<std::pair<std::string, StoredValue>> result;
    int step;
    while ((step = sqlite3_step(*use)) == SQLITE_ROW) {
        const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(*use, 0));
        const int keySize = sqlite3_column_bytes(*use, 0);
        result.emplace_back(
            std::string(key != nullptr ? key : "", static_cast<std::size_t>(keySize)),
            storedValueAt(*use, 1, 2));
    }
    if (step != SQLITE_DONE) {
        throw readFailure(file_, connection_->db, step);
    }
    return result;
}

}  // namespace quorvel
