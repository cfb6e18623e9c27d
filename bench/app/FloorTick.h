#pragma once

// The floor programs' tick: the given keys read and the first written back, changed, in its own
// WAL transaction. With the tracking state, the workspaces and today's day record that is what
// the app's steady tick does, without anything else.
// Thread contract: one thread.
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::bench {

class FloorTick {
  public:
    FloorTick(const char* store, std::vector<std::string> keys) : keys_(std::move(keys)) {
        if (sqlite3_open_v2(store, &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "cannot open %s\n", store);
            return;
        }
        if (sqlite3_exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr,
                         nullptr, nullptr) != SQLITE_OK ||
            !prepare("SELECT kind, value FROM kv WHERE key = ?1", &load_) ||
            !prepare("INSERT INTO kv (key, kind, value) VALUES (?1, ?2, ?3) "
                     "ON CONFLICT (key) DO UPDATE SET kind = excluded.kind, value = excluded.value",
                     &save_)) {
            std::fprintf(stderr, "%s is not a store: %s\n", store, sqlite3_errmsg(db_));
            return;
        }
        ready_ = true;
    }
    ~FloorTick() {
        sqlite3_finalize(load_);
        sqlite3_finalize(save_);
        sqlite3_close(db_);
    }
    FloorTick(const FloorTick&) = delete;
    FloorTick& operator=(const FloorTick&) = delete;

    /// False, having said why on stderr, when the store could not be opened.
    bool ready() const { return ready_; }

    /// One tick; false, having said why on stderr, when the write failed.
    bool run() {
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            sqlite3_bind_text(load_, 1, keys_[i].c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(load_) == SQLITE_ROW && i == 0) {
                kind_ = sqlite3_column_int(load_, 0);
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(load_, 1));
                written_.assign(bytes, bytes + sqlite3_column_bytes(load_, 1));
            }
            sqlite3_reset(load_);
        }
        // A changed byte, as the tick's new time stamp changes the state it writes.
        if (!written_.empty()) {
            ++written_.back();
        }
        sqlite3_bind_text(save_, 1, keys_[0].c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(save_, 2, kind_);
        sqlite3_bind_blob(save_, 3, written_.data(), static_cast<int>(written_.size()),
                          SQLITE_STATIC);
        const bool saved = sqlite3_step(save_) == SQLITE_DONE;
        if (!saved) {
            std::fprintf(stderr, "write failed: %s\n", sqlite3_errmsg(db_));
        }
        sqlite3_reset(save_);
        return saved;
    }

  private:
    bool prepare(const char* sql, sqlite3_stmt** statement) {
        return sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr) ==
               SQLITE_OK;
    }

    std::vector<std::string> keys_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* load_ = nullptr;
    sqlite3_stmt* save_ = nullptr;
    bool ready_ = false;
    int kind_ = 0;
    std::string written_;
};

}  // namespace quorvel::bench
