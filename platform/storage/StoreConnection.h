#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/UserDefaultsStorage.h"
#include "platform/storage/KeyMarks.h"
#include "platform/storage/SqliteStatement.h"

// The store's connection and its kept statements, shared by the files that define the store's
// members. Used under the store's connection mutex only.
namespace quorvel {

struct UserDefaultsStorage::Connection {
    sqlite3* db = nullptr;
    storage::Statement load;
    storage::Statement save;
    storage::Statement remove;
    storage::Statement scanFrom;
    storage::Statement scanRange;
    storage::Statement removeFrom;
    storage::Statement removeRange;
    storage::Statement containingFrom;
    storage::Statement containingRange;
    storage::Statement dataVersion;

    /// Values as this connection last read or wrote them, the most recent last. They hold
    /// while the file's data version stays what it was when they were kept: another
    /// connection's commit changes it, this connection's own writes keep them up to date.
    struct KeptValue {
        std::string key;
        std::optional<StoredValue> value;
    };
    std::vector<KeptValue> kept;
    std::optional<std::int64_t> keptVersion;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // close_v2 waits for the statements, which are finalized right after this body.
    ~Connection() { sqlite3_close_v2(db); }
};

struct UserDefaultsStorage::IndexStatements {
    storage::Statement begin;
    storage::Statement commit;
    storage::Statement rollback;
    storage::Statement unmarkIfUnchanged;
    storage::MarkStatements marks;
};

struct UserDefaultsStorage::ChangeStatements {
    storage::Statement isChanged;
    storage::Statement holds;
    storage::MarkStatements marks;
};

}  // namespace quorvel
