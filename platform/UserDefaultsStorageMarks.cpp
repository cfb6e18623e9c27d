// The store's two sets of key marks: the index of keys that may need a look (the days that
// hold a running entry) and the change marks (the records changed since they were handed on).

#include <sqlite3.h>

#include "platform/UserDefaultsStorage.h"
#include "platform/storage/KeyMarks.h"
#include "platform/storage/SqliteStatement.h"
#include "platform/storage/StoreConnection.h"

namespace quorvel {

using namespace storage;

// The prefix is covered on each call, while the statements are prepared once and serve later
// prefixes too. They are gathered in a local object and moved into index_ after the last one
// succeeded, so a throw halfway leaves index_ empty and the other methods on their plain path.
void UserDefaultsStorage::indexKeys(std::string_view prefix) {
    const auto upperBound = prefixUpperBound(prefix);
    std::lock_guard lock(connectionMutex_);
    sqlite3* db = connection_->db;
    coverPrefix(file_, db, kIndexMarks, prefix, upperBound);
    if (index_) {
        return;
    }
    auto statements = std::make_unique<IndexStatements>();
    auto prepare = [&](Statement& statement, const char* sql) {
        if (const int code = preparePersistent(db, statement, sql); code != SQLITE_OK) {
            throw writeFailure(file_, db, code);
        }
    };
    prepare(statements->begin, "BEGIN IMMEDIATE");
    prepare(statements->commit, "COMMIT");
    prepare(statements->rollback, "ROLLBACK");
    // Comparing and deleting in one statement leaves no gap in which another process could write
    // the key and then lose its mark.
    prepare(statements->unmarkIfUnchanged,
            "DELETE FROM kv_marked WHERE key = ?1 AND EXISTS"
            " (SELECT 1 FROM kv WHERE key = ?1 AND kind = ?2 AND value = ?3)");
    if (const int code = prepareMarkStatements(db, kIndexMarks, statements->marks);
        code != SQLITE_OK) {
        throw writeFailure(file_, db, code);
    }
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
        stepToEnd(file_, db, *use);
    };
    // Begun outside the try block, since a failed begin leaves nothing to roll back.
    step(index_->begin);
    try {
        saveLocked(key, value);
        // Must follow the save, whose triggers set the mark being removed here. Both steps share
        // the transaction, so other connections see the new value and the missing mark together.
        unmarkLocked(index_->marks, key);
        step(index_->commit);
    } catch (...) {
        StatementUse use(index_->rollback);
        sqlite3_step(*use);
        throw;
    }
}

// Without an index the answer is every value under the prefix: more than asked for, but no key
// that needs a look is left out.
std::vector<std::pair<std::string, StoredValue>> UserDefaultsStorage::loadMarkedValues(
    std::string_view prefix) {
    const auto upperBound = prefixUpperBound(prefix);
    {
        // Held for this block alone: connectionMutex_ is not recursive, so it is let go before
        // another public method is called.
        std::lock_guard lock(connectionMutex_);
        if (index_) {
            return scanValues(file_, connection_->db, index_->marks.scanFrom,
                              index_->marks.scanRange, prefix, upperBound);
        }
    }
    return loadValues(prefix);
}

// A value written since the caller read it no longer matches in kind and bytes, so its mark stays
// for the next look. Without an index there is no mark to take away.
void UserDefaultsStorage::unmarkIfUnchanged(std::string_view key, const StoredValue& value) {
    std::lock_guard lock(connectionMutex_);
    if (!index_) {
        return;
    }
    StatementUse use(index_->unmarkIfUnchanged);
    bindEntry(*use, key, value);
    stepToEnd(file_, connection_->db, *use);
}

void UserDefaultsStorage::trackChanges(std::string_view prefix) {
    const auto upperBound = prefixUpperBound(prefix);
    std::lock_guard lock(connectionMutex_);
    sqlite3* db = connection_->db;
    // Goes before the statements, because SQLite cannot prepare a statement that names a table the
    // file does not have yet.
    coverPrefix(file_, db, kChangeMarks, prefix, upperBound);
    if (changes_) {
        return;
    }
    auto statements = std::make_unique<ChangeStatements>();
    auto prepare = [&](Statement& statement, const char* sql) {
        if (const int code = preparePersistent(db, statement, sql); code != SQLITE_OK) {
            throw readFailure(file_, db, code);
        }
    };
    prepare(statements->isChanged, "SELECT 1 FROM kv_changed WHERE key = ?1");
    prepare(statements->holds, "SELECT 1 FROM kv WHERE key = ?1 AND kind = ?2 AND value = ?3");
    if (const int code = prepareMarkStatements(db, kChangeMarks, statements->marks);
        code != SQLITE_OK) {
        throw readFailure(file_, db, code);
    }
    changes_ = std::move(statements);
}

std::vector<std::pair<std::string, StoredValue>> UserDefaultsStorage::loadChangedValues(
    std::string_view prefix) {
    const auto upperBound = prefixUpperBound(prefix);
    {
        std::lock_guard lock(connectionMutex_);
        if (changes_) {
            return scanValues(file_, connection_->db, changes_->marks.scanFrom,
                              changes_->marks.scanRange, prefix, upperBound);
        }
    }
    return loadValues(prefix);
}

// The caller also makes sure that changes_ is set. A row means marked and the end of the result
// means unmarked; any other code throws, so a failed read is not mistaken for an unmarked key.
bool UserDefaultsStorage::isChangedLocked(std::string_view key) {
    StatementUse use(changes_->isChanged);
    bindText(*use, 1, key);
    const int step = sqlite3_step(*use);
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
        throw readFailure(file_, connection_->db, step);
    }
    return step == SQLITE_ROW;
}

void UserDefaultsStorage::unmarkLocked(MarkStatements& marks, std::string_view key) {
    StatementUse use(marks.unmark);
    bindText(*use, 1, key);
    stepToEnd(file_, connection_->db, *use);
}

// False when tracking has not begun, or when the row is gone or holds something else; the mark
// then stays. True says that the value still stands, not that a mark was there.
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
    unmarkLocked(changes_->marks, key);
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
            // A change without a value is a removal; its marked and changed flags are not looked
            // at, and whatever the triggers mark stays marked.
            if (!change.value) {
                removeLocked(change.key);
                continue;
            }
            // Known before the write, whose triggers mark the key.
            const bool keepUnmarked = !change.changed && changes_ && !isChangedLocked(change.key);
            saveLocked(change.key, *change.value);
            if (!change.marked && index_) {
                unmarkLocked(index_->marks, change.key);
            }
            // Only a mark this very save has set is taken back. With changed false, a key unmarked
            // before ends unmarked, while one already marked stays so. That includes a key marked
            // by an earlier change in the same batch, as the connection sees its own uncommitted
            // writes.
            if (keepUnmarked) {
                unmarkLocked(changes_->marks, change.key);
            }
        }
        if (const int code = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            code != SQLITE_OK) {
            throw writeFailure(file_, db, code);
        }
    } catch (...) {
        // Also reached when COMMIT fails, which can leave the transaction open; the next BEGIN on
        // this connection would then be refused. The result is ignored so that the first error is
        // the one thrown.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace quorvel
