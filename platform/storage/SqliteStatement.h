#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/storage/KeyValueStorageProtocol.h"
#include "core/storage/StorageError.h"

/// The store's statement helpers: prepared statements, binding, row reading and the errors a
/// read or write the file does not take raises. They hold no lock; a caller uses one connection
/// from one thread at a time, as the store's connection mutex ensures.
namespace quorvel::storage {

/// The stored kinds of a value, as the `kind` column holds them.
inline constexpr int kKindData = 0;
inline constexpr int kKindOther = 1;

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

/// Prepares a statement kept for the life of the connection; the SQLite result code.
int preparePersistent(sqlite3* db, Statement& statement, const char* sql);

/// Binds text that lives until the statement is reset; an empty view is still text, not NULL.
void bindText(sqlite3_stmt* statement, int index, std::string_view text);

/// Binds a key, its kind and its bytes to the statement's first three parameters.
void bindEntry(sqlite3_stmt* statement, std::string_view key, const StoredValue& value);

/// Binds a prefix and, where it has one, its upper bound to the first two parameters.
void bindPrefix(sqlite3_stmt* statement, std::string_view prefix,
                const std::optional<std::string>& upperBound);

/// The value of the current row, from its kind and value columns.
StoredValue storedValueAt(sqlite3_stmt* statement, int kindColumn, int valueColumn);

std::string errnoText(int error);

/// A read or write the file did not take, naming the file and the database's reason, and for
/// a failure of the file itself (disk full, I/O error) the system's too.
StorageError readFailure(const std::filesystem::path& file, sqlite3* db, int code);
StorageError writeFailure(const std::filesystem::path& file, sqlite3* db, int code);

/// Steps a statement that returns no rows; a step that does not finish throws `writeFailure`.
void stepToEnd(const std::filesystem::path& file, sqlite3* db, sqlite3_stmt* statement);

/// The smallest key greater than every key beginning with `prefix`, so that a prefix scan is
/// a plain range over the primary key; none when no such bound exists (empty or all 0xFF).
std::optional<std::string> prefixUpperBound(std::string_view prefix);

using KeyedValues = std::vector<std::pair<std::string, StoredValue>>;

/// Every row of a statement whose columns are key, kind and value, read to the end.
KeyedValues readKeyedValues(const std::filesystem::path& file, sqlite3* db,
                            sqlite3_stmt* statement);

/// Reads every key and value a prefix scan yields: one of the statements that take the prefix
/// and, where the prefix has one, its upper bound.
KeyedValues scanValues(const std::filesystem::path& file, sqlite3* db, Statement& from,
                       Statement& range, std::string_view prefix,
                       const std::optional<std::string>& upperBound);

/// Runs one statement that returns no rows, or whose first row's first column is wanted.
std::optional<std::int64_t> runOnce(const std::filesystem::path& file, sqlite3* db, const char* sql,
                                    std::string_view first = {},
                                    std::optional<std::string_view> second = std::nullopt);

}  // namespace quorvel::storage
