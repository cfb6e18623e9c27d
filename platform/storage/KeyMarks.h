#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/storage/SqliteStatement.h"

/// Sets of key marks kept in the store's file by triggers: the prefixes a set covers (with the
/// bound that ends each one), its marked keys, and triggers that mark every key an insert or
/// update under a covered prefix touches, whoever writes it (another process, an earlier
/// version). A removed key has nothing left to read and loses its mark. Like the statement
/// helpers, they hold no lock: one connection from one thread at a time.
namespace quorvel::storage {

/// The names of one set's tables and triggers in the file.
struct MarkTables {
    const char* prefixes;
    const char* marks;
    const char* markInserted;
    const char* markUpdated;
    const char* unmarkDeleted;
};

/// The index of marked keys: only a save that says its record needs no look unmarks one.
inline constexpr MarkTables kIndexMarks{"kv_indexed_prefixes", "kv_marked", "kv_mark_inserted",
                                        "kv_mark_updated", "kv_unmark_deleted"};

/// The change marks: a key stays marked until its change is known to be handed on.
inline constexpr MarkTables kChangeMarks{"kv_changed_prefixes", "kv_changed", "kv_change_inserted",
                                         "kv_change_updated", "kv_change_deleted"};

/// In one transaction: creates whatever part of the set is missing, or fits triggers that test
/// other ranges than the set covers, which marks every key of every covered prefix again (writes
/// may have gone unmarked meanwhile); then covers `prefix`
/// (ending before `upperBound`, if any) and, the first time, marks every key under it.
/// Throws `writeFailure` and rolls back when the file does not take it.
void coverPrefix(const std::filesystem::path& file, sqlite3* db, const MarkTables& tables,
                 std::string_view prefix, const std::optional<std::string>& upperBound);

/// The statements a set is read and cleared with.
struct MarkStatements {
    /// Takes one key's mark away.
    Statement unmark;
    /// The marked keys' values from a prefix on, and between a prefix and its upper bound.
    Statement scanFrom;
    Statement scanRange;
};

/// Prepares the set's statements; the SQLite result code of the first that fails.
int prepareMarkStatements(sqlite3* db, const MarkTables& tables, MarkStatements& statements);

}  // namespace quorvel::storage
