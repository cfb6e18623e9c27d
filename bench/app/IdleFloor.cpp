// The floor of the app at rest: the least a process can do that ticks every 2 seconds on a store
// like ours. Each tick reads the given keys and writes the first one back, changed, in its own
// WAL transaction: with the tracking state, the workspaces and today's day record that is what
// the app's steady tick does, without anything else. It sleeps to absolute deadlines, so each
// tick is one wake-up; SIGTERM or SIGINT end it.
//
//   orbenu_idle_floor STORE KEY [KEY...]
#include <signal.h>
#include <sqlite3.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t stopRequested = 0;

void requestStop(int) {
    stopRequested = 1;
}

bool prepare(sqlite3* db, const char* sql, sqlite3_stmt** statement) {
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr) ==
           SQLITE_OK;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: orbenu_idle_floor STORE KEY [KEY...]\n");
        return 64;
    }
    const std::vector<std::string> keys(argv + 2, argv + argc);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    sqlite3_stmt* load = nullptr;
    sqlite3_stmt* save = nullptr;
    if (sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr,
                     nullptr, nullptr) != SQLITE_OK ||
        !prepare(db, "SELECT kind, value FROM kv WHERE key = ?1", &load) ||
        !prepare(db,
                 "INSERT INTO kv (key, kind, value) VALUES (?1, ?2, ?3) "
                 "ON CONFLICT (key) DO UPDATE SET kind = excluded.kind, value = excluded.value",
                 &save)) {
        std::fprintf(stderr, "%s is not a store: %s\n", argv[1], sqlite3_errmsg(db));
        return 1;
    }

    struct sigaction action {};
    action.sa_handler = requestStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    int kind = 0;
    std::string written;
    while (stopRequested == 0) {
        next.tv_sec += 2;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
            if (stopRequested != 0) {
                break;
            }
        }
        if (stopRequested != 0) {
            break;
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            sqlite3_bind_text(load, 1, keys[i].c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(load) == SQLITE_ROW && i == 0) {
                kind = sqlite3_column_int(load, 0);
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(load, 1));
                written.assign(bytes, bytes + sqlite3_column_bytes(load, 1));
            }
            sqlite3_reset(load);
        }
        // A changed byte, as the tick's new time stamp changes the state it writes.
        if (!written.empty()) {
            ++written.back();
        }
        sqlite3_bind_text(save, 1, keys[0].c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(save, 2, kind);
        sqlite3_bind_blob(save, 3, written.data(), static_cast<int>(written.size()), SQLITE_STATIC);
        if (sqlite3_step(save) != SQLITE_DONE) {
            std::fprintf(stderr, "write failed: %s\n", sqlite3_errmsg(db));
            return 1;
        }
        sqlite3_reset(save);
    }
    sqlite3_finalize(load);
    sqlite3_finalize(save);
    sqlite3_close(db);
    return 0;
}
