/*
 * Helpers that carry an SQLite statement from preparing and binding to stepping and reading, and
 * turn failing result codes into a StorageError naming the file. A prefix scan picks a statement,
 * binds the range and collects its rows, while one-off SQL goes through runOnce in a single call.
 * Text and blobs are bound without a copy, so the caller's buffers must stay alive and unchanged
 * while the statement runs.
 */
#include "platform/storage/SqliteStatement.h"

#include <system_error>

namespace quorvel::storage {

namespace fs = std::filesystem;

namespace {

// The message comes from the connection's last error, so this must run before another call on `db`
// replaces it. Without a connection, the general text for `code` is used.
StorageError storeFailure(StorageError::Case kind, const fs::path& file, sqlite3* db, int code) {
    std::string text =
        (kind == StorageError::Case::decodingFailed ? "cannot read " : "cannot write ") +
        file.string() + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    // The low byte of an extended result code is its primary code: SQLITE_IOERR_WRITE, 778, gives
    // 10, SQLITE_IOERR. For these cases the system's own error can tell more, such as a full disk.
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

}  // namespace

// Returns the result code instead of throwing, so a caller can prepare several statements and stop
// at the first failure. The persistent flag tells SQLite that the statement will be kept and
// reused.
int preparePersistent(sqlite3* db, Statement& statement, const char* sql) {
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement.handle, nullptr);
}

void bindText(sqlite3_stmt* statement, int index, std::string_view text) {
    // A null pointer would bind NULL, which matches no key; an empty view is still text.
    const char* data = text.data() != nullptr ? text.data() : "";
    // The text lives until the statement is reset at the end of the call.
    sqlite3_bind_text(statement, index, data, static_cast<int>(text.size()), SQLITE_STATIC);
}

// The SQL must number its parameters to match: key 1, kind 2, value 3.
void bindEntry(sqlite3_stmt* statement, std::string_view key, const StoredValue& value) {
    bindText(statement, 1, key);
    sqlite3_bind_int(statement, 2, value.kind == StoredValue::Kind::data ? kKindData : kKindOther);
    // data() is never null, so an empty value stays an empty blob rather than NULL.
    sqlite3_bind_blob(statement, 3, value.bytes.data(), static_cast<int>(value.bytes.size()),
                      SQLITE_STATIC);
}

// With no upper bound, parameter 2 is left untouched; scanValues chooses its `from` statement for
// that case.
void bindPrefix(sqlite3_stmt* statement, std::string_view prefix,
                const std::optional<std::string>& upperBound) {
    bindText(statement, 1, prefix);
    if (upperBound) {
        bindText(statement, 2, *upperBound);
    }
}

// A kind other than kKindData reads as `other`, and a NULL or empty blob gives empty bytes.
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

std::string errnoText(int error) {
    return std::generic_category().message(error);
}

StorageError readFailure(const fs::path& file, sqlite3* db, int code) {
    return storeFailure(StorageError::Case::decodingFailed, file, db, code);
}

StorageError writeFailure(const fs::path& file, sqlite3* db, int code) {
    return storeFailure(StorageError::Case::encodingFailed, file, db, code);
}

void stepToEnd(const fs::path& file, sqlite3* db, sqlite3_stmt* statement) {
    // A returned row counts as a failure too, so this suits only statements that yield none.
    if (const int code = sqlite3_step(statement); code != SQLITE_DONE) {
        throw writeFailure(file, db, code);
    }
}

// Finds the smallest string above every key that starts with the prefix, in byte order, to serve
// as an exclusive bound. The last byte is raised by one, and trailing 0xFF bytes, which cannot be
// raised, are dropped first: "ab" gives "ac", and "a" followed by 0xFF gives "b". An empty prefix
// or one of only 0xFF bytes has no bound.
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

// Expects the columns key, kind and value in that order. An error partway through throws, and the
// rows gathered so far are discarded.
KeyedValues readKeyedValues(const fs::path& file, sqlite3* db, sqlite3_stmt* statement) {
    KeyedValues result;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        const int keySize = sqlite3_column_bytes(statement, 0);
        result.emplace_back(
            std::string(key != nullptr ? key : "", static_cast<std::size_t>(keySize)),
            storedValueAt(statement, 1, 2));
    }
    if (step != SQLITE_DONE) {
        throw readFailure(file, db, step);
    }
    return result;
}

KeyedValues scanValues(const fs::path& file, sqlite3* db, Statement& from, Statement& range,
                       std::string_view prefix, const std::optional<std::string>& upperBound) {
    StatementUse use(upperBound ? range : from);
    bindPrefix(*use, prefix, upperBound);
    return readKeyedValues(file, db, *use);
}

// Gives the first column of the first row as an integer, where NULL reads as 0, or none when the
// statement ends without a row. One step is enough to complete a statement that returns no rows.
// Only the first statement in `sql` is compiled.
std::optional<std::int64_t> runOnce(const fs::path& file, sqlite3* db, const char* sql,
                                    std::string_view first,
                                    std::optional<std::string_view> second) {
    Statement statement;
    if (const int code = sqlite3_prepare_v2(db, sql, -1, &statement.handle, nullptr);
        code != SQLITE_OK) {
        throw writeFailure(file, db, code);
    }
    if (sqlite3_bind_parameter_count(statement.handle) >= 1) {
        bindText(statement.handle, 1, first);
    }
    // When `second` is absent, the parameter stays NULL on this fresh statement. coverPrefix
    // relies on that to store an open upper bound and to match its "?2 IS NULL" test.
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

}  // namespace quorvel::storage
