#pragma once

#include <sqlite3.h>

#include <filesystem>

#include "platform/StorageOpenError.h"

/// What the store does to its file before it writes to it: the folders and the file made
/// private, and the looks that tell our store from anything else in its place. Each throws
/// `StorageOpenError` for what it finds wrong. No state; any thread.
namespace quorvel::storage {

/// Creates the missing directories of `directory`, each readable by the user alone.
void createPrivateDirectories(const std::filesystem::path& file,
                              const std::filesystem::path& directory);

/// Takes group and other access away from an existing file; never adds any.
void restrictToOwner(const std::filesystem::path& path);

/// Looks at an existing file without changing it: what is in its place, whether it may be
/// written, and whether its first bytes are those of a whole SQLite database. Returns false
/// when there is no file yet.
bool inspectExistingFile(const std::filesystem::path& file);

/// The directory must take the -wal and -shm files beside the database.
void requireWritableFolder(const std::filesystem::path& file);

/// Creates the database file with mode 0600 before SQLite opens it; SQLite gives its -wal
/// and -shm files the mode of the database file. Returns false when another start made it
/// meanwhile; it is then inspected like any existing file.
bool createPrivateFile(const std::filesystem::path& file);

/// What an open or a check of the file that SQLite refused means for the user.
StorageOpenError sqliteOpenError(const std::filesystem::path& file, sqlite3* db, int code);

/// Reads, never writes: the file must be empty of tables (a new store) or hold our `kv`
/// table, and pass SQLite's structural check. Other tables are left to later versions.
void checkLayout(const std::filesystem::path& file, sqlite3* db);

/// A connection that reads the file as it lies on disk: no lock, no -wal or -shm file, no
/// write of any kind. Only exact while no log of unsaved commits lies beside the file.
sqlite3* openImmutable(const std::filesystem::path& file);

/// Whether a log of commits not yet copied into the file lies beside it.
bool hasLogBeside(const std::filesystem::path& file);

}  // namespace quorvel::storage
