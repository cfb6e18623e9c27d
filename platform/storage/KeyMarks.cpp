#include "platform/storage/KeyMarks.h"

namespace quorvel::storage {

namespace fs = std::filesystem;

namespace {

// The triggers test for an existing mark rather than insert "OR IGNORE": the conflict policy
// of the upsert that fires them would override that of the trigger.
std::string markTrigger(const MarkTables& tables, const char* name, const char* event) {
    return std::string("CREATE TRIGGER IF NOT EXISTS ") + name + " AFTER " + event + " ON kv" +
           "  WHEN EXISTS (SELECT 1 FROM " + tables.prefixes +
           "               WHERE NEW.key >= prefix AND (upper IS NULL OR NEW.key < upper))" +
           "   AND NOT EXISTS (SELECT 1 FROM " + tables.marks + " WHERE key = NEW.key)" +
           "  BEGIN INSERT INTO " + tables.marks + " (key) VALUES (NEW.key); END;";
}

std::string schema(const MarkTables& tables) {
    return std::string("CREATE TABLE IF NOT EXISTS ") + tables.prefixes + " (" +
           "  prefix TEXT PRIMARY KEY NOT NULL," + "  upper TEXT" + ");" +
           "CREATE TABLE IF NOT EXISTS " + tables.marks +
           " (key TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID;" +
           markTrigger(tables, tables.markInserted, "INSERT") +
           markTrigger(tables, tables.markUpdated, "UPDATE") + "CREATE TRIGGER IF NOT EXISTS " +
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
        if (runOnce(file, db, schemaCount(tables).c_str()).value_or(0) != kSchemaObjects) {
            if (const int code =
                    sqlite3_exec(db, schema(tables).c_str(), nullptr, nullptr, nullptr);
                code != SQLITE_OK) {
                throw writeFailure(file, db, code);
            }
            const std::string markAll = std::string("INSERT OR IGNORE INTO ") + tables.marks +
                                        " (key) SELECT kv.key FROM kv JOIN " + tables.prefixes +
                                        " p ON kv.key >= p.prefix AND (p.upper IS NULL OR kv.key < "
                                        "p.upper)";
            runOnce(file, db, markAll.c_str());
        }
        const std::string cover = std::string("INSERT OR IGNORE INTO ") + tables.prefixes +
                                  " (prefix, upper) VALUES (?1, ?2)";
        runOnce(file, db, cover.c_str(), prefix, upperBound);
        if (sqlite3_changes(db) == 1) {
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
