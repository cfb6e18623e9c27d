/*
 * Checks and prepares a database file from two sides. The first works on the file system alone: it
 * makes folders and the file with owner-only modes, then judges an existing file by its type,
 * permissions, header bytes and size. The second asks SQLite, through a connection, which tables
 * and columns the file holds and whether its structure is sound. Both report refusals as a
 * StorageOpenError whose kind tells the cases apart, with SQLite's result codes translated in one
 * place. Nothing is kept between calls, so each answer describes the file only as it was at that
 * moment.
 */
#include "platform/storage/StoreFileChecks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/storage/SqliteStatement.h"

namespace quorvel::storage {

namespace fs = std::filesystem;

namespace {

using Kind = StorageOpenError::Kind;

// The first bytes of every SQLite database file.
constexpr char kSqliteMagic[] = "SQLite format 3";
constexpr std::size_t kSqliteHeaderSize = 100;

/// The rows of a one-column query, as text.
std::vector<std::string> textColumn(const fs::path& file, sqlite3* db, const char* sql,
                                    int column = 0) {
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    std::vector<std::string> rows;
    // A successful prepare enters the loop with SQLITE_OK, and each row keeps it going. A failed
    // prepare skips it and reaches the same error path as a failed step.
    while (code == SQLITE_OK || code == SQLITE_ROW) {
        code = sqlite3_step(statement);
        if (code == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, column);
            // A NULL column gives a null pointer, which becomes an empty string so that the row
            // still counts.
            rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
        }
    }
    if (code != SQLITE_DONE) {
        // Built before the finalize, since the message is read from the connection, where a later
        // call may replace it.
        auto error = sqliteOpenError(file, db, code);
        sqlite3_finalize(statement);
        throw error;
    }
    sqlite3_finalize(statement);
    return rows;
}

/// `file:` URI of a path, every byte outside the unreserved set percent-encoded.
std::string fileUri(const fs::path& file) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : file.string()) {
        // Unsigned, because a plain char may be negative: isalnum does not accept that, and the
        // shift below would index outside kHex. A space becomes %20, and the UTF-8 bytes C3 A9
        // become %C3%A9. A question mark in the path becomes %3F, so it cannot start the URI's
        // query.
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

}  // namespace

void createPrivateDirectories(const fs::path& file, const fs::path& directory) {
    if (directory.empty()) {
        return;
    }
    fs::path current;
    for (const auto& part : directory) {
        // Grows the path part by part, so a/b/c tries a, then a/b, then a/b/c, and parents exist
        // before their children.
        current /= part;
        struct stat info {};
        if (::stat(current.c_str(), &info) == 0) {
            continue;
        }
        // EEXIST is accepted because another process may create the directory between the stat and
        // this call.
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            throw StorageOpenError(file, Kind::folderUnavailable,
                                   "cannot create " + current.string() + ": " + errnoText(errno));
        }
    }
    // The loop passes over whatever already exists, even a regular file, so the final path is
    // checked to be a directory.
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw StorageOpenError(file, Kind::folderUnavailable,
                               directory.string() + " is not a directory");
    }
}

void restrictToOwner(const fs::path& path) {
    struct stat info {};
    // Masking with 0700 keeps only the owner's bits: 0644 becomes 0600, and 0440 becomes 0400.
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
        ::chmod(path.c_str(), info.st_mode & 0700);
    }
}

bool inspectExistingFile(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        // Only ENOENT means there is no file yet; other failures, such as a denied folder, are
        // reported.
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
    // pread may return fewer bytes than asked for, so reading resumes at the offset reached until
    // the header is full or the file ends.
    while (got < sizeof header) {
        const ssize_t n = ::pread(fd, header + got, sizeof header - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Saved first, as close may overwrite errno.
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
    // Compares only the bytes present, so a 10-byte file that starts like a database is reported
    // below as cut short, not as something else.
    const std::size_t compared = std::min<std::size_t>(got, magicSize);
    if (std::memcmp(header, kSqliteMagic, compared) != 0) {
        throw StorageOpenError(file, Kind::notADatabase, "the file is not a database");
    }
    if (got < kSqliteHeaderSize) {
        throw StorageOpenError(file, Kind::damaged,
                               "the database is cut short (" + std::to_string(size) + " bytes)");
    }
    // The page size is stored big-endian at bytes 16 and 17: 0x10 0x00 gives 4096. The value 1
    // stands for 65536, which does not fit in two bytes.
    std::uint32_t pageSize = (std::uint32_t{header[16]} << 8) | header[17];
    if (pageSize == 1) {
        pageSize = 65536;
    }
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 3000 & 2999
    // is not.
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
        throw StorageOpenError(file, Kind::damaged, "the database header is damaged");
    }
    // SQLite only ever writes whole pages.
    if (size % pageSize != 0) {
        // For example, 10000 bytes with pages of 4096 leave a remainder of 1808.
        throw StorageOpenError(file, Kind::damaged,
                               "the database is cut short (" + std::to_string(size) +
                                   " bytes, pages of " + std::to_string(pageSize) + ")");
    }
    return true;
}

void requireWritableFolder(const fs::path& file) {
    // A bare file name has no parent path, so the current directory is checked.
    const fs::path directory = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (::access(directory.c_str(), W_OK | X_OK) != 0) {
        throw StorageOpenError(file, Kind::readOnly,
                               "the folder " + directory.string() + " cannot be written");
    }
}

bool createPrivateFile(const fs::path& file) {
    // O_EXCL makes the check and the creation one step, so of two starts at once only one creates
    // the file.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            // Called for what it throws; its result does not matter here.
            inspectExistingFile(file);
            return false;
        }
        throw StorageOpenError(file, Kind::folderUnavailable, errnoText(errno));
    }
    ::close(fd);
    return true;
}

StorageOpenError sqliteOpenError(const fs::path& file, sqlite3* db, int code) {
    // Without a connection there is no message to read, so the code's general text is used.
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    // The low byte is the primary code: the extended code 266, a failed read, becomes 10,
    // SQLITE_IOERR.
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
    // Column 1 of table_info is the column's name; the comparison also fixes the order.
    const auto columns = textColumn(file, db, "PRAGMA table_info(kv)", 1);
    if (columns != std::vector<std::string>{"key", "kind", "value"}) {
        throw StorageOpenError(file, Kind::foreignLayout, "the table kv has other columns");
    }
    const auto check = textColumn(file, db, "PRAGMA quick_check");
    // A sound file yields the single row "ok"; otherwise the rows describe problems, and the first
    // goes into the message.
    if (check.empty() || check.front() != "ok") {
        throw StorageOpenError(file, Kind::damaged,
                               "the database is damaged: " + (check.empty() ? "" : check.front()));
    }
}

sqlite3* openImmutable(const fs::path& file) {
    sqlite3* db = nullptr;
    const std::string uri = fileUri(file) + "?immutable=1";
    // SQLITE_OPEN_URI makes SQLite parse the name as a URI; the caller must close the returned
    // connection.
    const int code =
        sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (code != SQLITE_OK) {
        auto error = sqliteOpenError(file, db, code);
        // A failed open can still leave a handle, which has to be closed once its message is
        // taken.
        sqlite3_close_v2(db);
        throw error;
    }
    return db;
}

bool hasLogBeside(const fs::path& file) {
    struct stat info {};
    const std::string log = file.string() + "-wal";
    // An empty log holds no commits, so it counts as none.
    return ::stat(log.c_str(), &info) == 0 && info.st_size > 0;
}

}  // namespace quorvel::storage
