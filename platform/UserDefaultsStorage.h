#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "core/storage/KeyValueStorageProtocol.h"
#include "platform/StorageOpenError.h"

namespace quorvel {

namespace storage {
struct MarkStatements;
}

/// The app's key-value store: one SQLite file, one row per key. Safe to share between the main
/// thread and a sync thread; every save is one transaction, so a crash keeps either the old or
/// the new record, never a torn one.
class UserDefaultsStorage final : public KeyValueStorageProtocol {
  public:
    /// Opens the file, creating it (mode 0600) and missing parent directories (mode 0700).
    /// Throws `StorageOpenError` when the path cannot be used, the file is read-only, or it
    /// holds anything but this store (another layout, damaged, not a database); such a file
    /// is neither written nor moved, and gets no -wal or -shm file beside it.
    explicit UserDefaultsStorage(std::filesystem::path file);
    ~UserDefaultsStorage() override;

    UserDefaultsStorage(const UserDefaultsStorage&) = delete;
    UserDefaultsStorage& operator=(const UserDefaultsStorage&) = delete;

    /// Creates the file's missing folders (mode 0700), as opening does. Throws
    /// `StorageOpenError` when they cannot be made or something else is in their place.
    static void prepareFolder(const std::filesystem::path& file);

    /// `$XDG_DATA_HOME/orbenu/defaults.sqlite3`, with `$HOME/.local/share` standing in when
    /// XDG_DATA_HOME is unset, empty or relative.
    static std::filesystem::path defaultLocation();

    const std::filesystem::path& file() const { return file_; }

    /// One value as the file holds it on disk, read without any lock or write, or none when
    /// it cannot be read. For a look at a store that cannot be opened (or is in another
    /// process's hands), such as the language to explain that in; may miss recent commits.
    static std::optional<StoredValue> peekValue(const std::filesystem::path& file,
                                                std::string_view key) noexcept;

    /// Read failures of the file itself throw `StorageError::decodingFailed()`.
    std::optional<StoredValue> loadValue(std::string_view key) override;
    /// A write the file does not take (disk full, read-only) throws
    /// `StorageError::encodingFailed()` and leaves the old value in place.
    void saveValue(std::string_view key, const StoredValue& value) override;
    void remove(std::string_view key) override;
    std::vector<std::pair<std::string, StoredValue>> loadValues(std::string_view prefix) override;
    void removeAll(std::string_view prefix) override;
    /// One transaction: a change the file does not take rolls the whole batch back and throws
    /// `StorageError::encodingFailed()`.
    void applyChanges(const std::vector<Change>& changes) override;
    std::unique_lock<std::recursive_mutex> lockRecords() override;

    /// The index lives in the file beside the values, kept by triggers that mark every key an
    /// indexed write touches, so that writers which know nothing of it (another process, an
    /// earlier version) still keep it on the safe side.
    void indexKeys(std::string_view prefix) override;
    void saveIndexedValue(std::string_view key, const StoredValue& value, bool marked) override;
    std::vector<std::pair<std::string, StoredValue>> loadMarkedValues(
        std::string_view prefix) override;
    void unmarkIfUnchanged(std::string_view key, const StoredValue& value) override;

    /// The change marks live in the file the same way, kept by triggers of their own.
    void trackChanges(std::string_view prefix) override;
    std::vector<std::pair<std::string, StoredValue>> loadChangedValues(
        std::string_view prefix) override;
    bool forgetChangeIfUnchanged(std::string_view key, const StoredValue& value) override;
    /// One transaction, as `applyChanges`.
    void applyIndexedChanges(const std::vector<IndexedChange>& changes) override;
    /// The search runs in the file, over bytes, without handing the other values out.
    std::vector<std::pair<std::string, StoredValue>> loadValuesContaining(
        std::string_view prefix, std::string_view text) override;

  private:
    struct Connection;
    struct IndexStatements;
    struct ChangeStatements;

    /// Whether the key is marked changed; the caller holds the connection's mutex.
    bool isChangedLocked(std::string_view key);
    /// Takes the key's mark of one set away; the caller holds the connection's mutex.
    void unmarkLocked(storage::MarkStatements& marks, std::string_view key);

    /// A save on the connection, whose mutex the caller holds.
    void saveLocked(std::string_view key, const StoredValue& value);
    void removeLocked(std::string_view key);
    /// Keeps the value as read or written last, the least recent dropped beyond a few.
    void keepLocked(std::string_view key, const std::optional<StoredValue>& value);
    /// After a write of the key: kept as written once it committed, else read again.
    void wroteLocked(std::string_view key, const std::optional<StoredValue>& value);
    /// Drops every kept value: after a write of many keys, or one that failed.
    void forgetKeptLocked();

    std::filesystem::path file_;
    std::mutex connectionMutex_;
    std::unique_ptr<Connection> connection_;
    // Prepared once the index exists in the file; none before.
    std::unique_ptr<IndexStatements> index_;
    // Prepared once the change marks exist in the file; none before.
    std::unique_ptr<ChangeStatements> changes_;
    std::recursive_mutex recordMutex_;
};

}  // namespace quorvel
