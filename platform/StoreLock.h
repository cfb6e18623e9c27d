#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/FileLock.h"

namespace quorvel {

/// Keeps a store to one running app, whatever its session or runtime directory: an exclusive
/// `flock` on "<store>.lock" beside the store, held from `tryLock` until this object or the
/// process ends (the kernel drops it even after a crash). The holder may leave a short note in
/// the file, such as where it takes hand-overs, for a later start to read.
/// Main thread at start-up; never blocks.
class StoreLock {
  public:
    enum class Outcome {
        acquired,
        /// Another process holds the store.
        heldElsewhere,
        /// The file system offers no locks; the store is used unguarded.
        unsupported,
    };

    /// Opens (creating) the lock file beside `storeFile`, and the store's folder if missing.
    /// Throws `StorageOpenError` when the folder or the lock file cannot be made.
    explicit StoreLock(std::filesystem::path storeFile);
    ~StoreLock();

    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    Outcome tryLock();
    /// Replaces the note; only the holder writes it. Failures are ignored: the note is a hint.
    void publish(std::string_view note);
    /// The holder's note as it reads now, at most `kMaxNoteBytes`; empty when none.
    std::string note() const;

    const std::filesystem::path& path() const { return lock_->path(); }
    static std::filesystem::path lockPath(const std::filesystem::path& storeFile);

    static constexpr std::size_t kMaxNoteBytes = FileLock::kMaxNoteBytes;

  private:
    std::unique_ptr<FileLock> lock_;
};

}  // namespace quorvel
