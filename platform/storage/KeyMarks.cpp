#include "platform/storage/KeyMarks.h"

namespace quorvel::storage {

namespace fs = std::filesystem;

namespace {

// The triggers test for an existing mark rather than insert "OR IGNORE": the conflict policy
// of the upsert that fires them would override that of the trigger. Every write to the table
// runs them, the tick's save of its state every two seconds among them, so their condition
// first puts the covered ranges to the key as literals, which turns any other key away before
// a table is opened; the covered prefixes' own table still has the last word.
std::string markTrigger(const MarkTables& tables, const char* name, const char* event,
                        const std::string& coveredRanges) {
    return std::string("CREATE TRIGGER ") + name + " AFTER " + event + " ON kv WHEN (" +
           coveredRanges + ") AND EXISTS (SELECT 1 FROM " + tables.prefixes +
           " WHERE NEW.key >= prefix AND (upper IS NULL OR NEW.key < upper)) AND NOT EXISTS" +
           " (SELECT 1 FROM " + tables.marks + " WHERE key = NEW.key) BEGIN INSERT INTO " +
           tables.marks + " (key) VALUES (NEW.key); END";
}

/// The covered prefixes' ranges as a condition on `NEW.key`, from the set's table.
std::string coveredRanges(const fs::path& file, sqlite3* db, const MarkTables& tables) {
    const std::string sql = std::string("SELECT quote(prefix), quote(upper) FROM ") +
                            tables.prefixes + " ORDER BY prefix";
    sqlite3_stmt* statement = nullptr;
    if (const int code = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
        code != SQLITE_OK) {
        throw writeFailure(file, db, code);
    }
    const auto text = [statement](int column) {
        return std::string_view(
            reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
            static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    };
    std::string ranges;
    int code = SQLITE_OK;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
        ranges += ranges.empty() ? "" : " OR ";
        ranges += "NEW.key >= " + std::string(text(0));
        if (text(1) != "NULL") {
            ranges += " AND NEW.key < " + std::string(text(1));
        }
    }
    sqlite3_finalize(statement);
    if (code != SQLITE_DONE) {
        throw writeFailure(file, db, code);
    }
    return ranges.empty() ? "0" : ranges;
}

/// The trigger's text as the file keeps it; empty when there is no such trigger.
std::string storedTrigger(const fs::path& file, sqlite3* db, const char* name) {
    sqlite3_stmt* statement = nullptr;
    if (const int code = sqlite3_prepare_v2(
            db, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1", -1,
            &statement, nullptr);
        code != SQLITE_OK) {
        throw writeFailure(file, db, code);
    }
    sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
    std::string sql;
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
        sql.assign(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                   static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
    }
    sqlite3_finalize(statement);
    return sql;
}

/// Makes the marking triggers test the prefixes the set covers now. True when a trigger was
/// missing or tested other ranges (an earlier version's, or a prefix covered by another
/// writer): writes may have gone unmarked meanwhile.
bool fitMarkTriggers(const fs::path& file, sqlite3* db, const MarkTables& tables) {
    const std::string ranges = coveredRanges(file, db, tables);
    bool refitted = false;
    for (const auto& [name, event] :
         {std::pair{tables.markInserted, "INSERT"}, std::pair{tables.markUpdated, "UPDATE"}}) {
        const std::string wanted = markTrigger(tables, name, event, ranges);
        if (storedTrigger(file, db, name) == wanted) {
            continue;
        }
        const std::string drop = std::string("DROP TRIGGER IF EXISTS ") + name;
        for (const std::string& sql : {drop, wanted}) {
            if (const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
                code != SQLITE_OK) {
                throw writeFailure(file, db, code);
            }
        }
        refitted = true;
    }
    return refitted;
}

std::string schema(const MarkTables& tables) {
    return std::string("CREATE TABLE IF NOT EXISTS ") + tables.prefixes + " (" +
           "  prefix TEXT PRIMARY KEY NOT NULL," + "  upper TEXT" + ");" +
           "CREATE TABLE IF NOT EXISTS " + tables.marks +
           " (key TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID;" + "CREATE TRIGGER IF NOT EXISTS " +
           tables.unmarkDeleted + " AFTER DELETE ON kv" + "  BEGIN DELETE FROM " + tables.marks +
           " WHERE key = OLD.key; END;";
}

constexpr int kSchemaObjects = 5;

std::string schemaCount(const MarkTables& tables) {
    return std::string("SELECT count(*) FROM sqlite_master WHERE name IN ('") + tables.prefixes +
           "', '" + tables.marks + "', '" + tables.markInserted + "', '" + tables.markUpdated +
           "', '" + tables.unmarkDeleted + "')";
}

}  // namespace

void coverPrefix(const fs::path& file, sqlite3* db, const MarkTables& tables,
                 std::string_view prefix, const std::optional<std::string>& upperBound) {
    runOnce(file, db, "BEGIN IMMEDIATE");
    try {
        const bool whole =
            runOnce(file, db, schemaCount(tables).c_str()).value_or(0) == kSchemaObjects;
        if (!whole) {
            if (const int code =
                    sqlite3_exec(db, schema(tables).c_str(), nullptr, nullptr, nullptr);
                code != SQLITE_OK) {
                throw writeFailure(file, db, code);
            }
        }
        // Triggers that were missing or tested other ranges may have let writes go unmarked.
        const bool refitted = fitMarkTriggers(file, db, tables);
        const std::string cover = std::string("INSERT OR IGNORE INTO ") + tables.prefixes +
                                  " (prefix, upper) VALUES (?1, ?2)";
        runOnce(file, db, cover.c_str(), prefix, upperBound);
        const bool newlyCovered = sqlite3_changes(db) == 1;
        if (newlyCovered) {
            fitMarkTriggers(file, db, tables);
        }
        if (!whole || refitted) {
            const std::string markAll = std::string("INSERT OR IGNORE INTO ") + tables.marks +
                                        " (key) SELECT kv.key FROM kv JOIN " + tables.prefixes +
                                        " p ON kv.key >= p.prefix AND (p.upper IS NULL OR kv.key < "
                                        "p.upper)";
            runOnce(file, db, markAll.c_str());
        } else if (newlyCovered) {
            const std::string markPrefix = std::string("INSERT OR IGNORE INTO ") + tables.marks +
                                           " (key) SELECT key FROM kv"
                                           " WHERE key >= ?1 AND (?2 IS NULL OR key < ?2)";
            runOnce(file, db, markPrefix.c_str(), prefix, upperBound);
        }
        runOnce(file, db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

int prepareMarkStatements(sqlite3* db, const MarkTables& tables, MarkStatements& statements) {
    const std::string marks = tables.marks;
    // CROSS JOIN keeps the few marked keys as the outer loop; left to itself the planner may
    // walk every value under the prefix and look each one up in the marks.
    const std::string scan =
        "SELECT kv.key, kv.kind, kv.value FROM " + marks + " m CROSS JOIN kv ON kv.key = m.key";
    int code = preparePersistent(db, statements.unmark,
                                 ("DELETE FROM " + marks + " WHERE key = ?1").c_str());
    if (code == SQLITE_OK) {
        code = preparePersistent(db, statements.scanFrom, (scan + " WHERE m.key >= ?1").c_str());
    }
    if (code == SQLITE_OK) {
        code = preparePersistent(db, statements.scanRange,
                                 (scan + " WHERE m.key >= ?1 AND m.key < ?2").c_str());
    }
    return code;
}

}  // namespace quorvel::storage
