#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel {

/// An exclusive `flock` on one file, held from `tryLock` until `release`, this object's end or
/// the process's end (the kernel drops it even after a crash), so a held lock always means a
/// live holder. The holder may leave a short note in the file for others to read.
/// Thread contract: one thread at a time per object; nothing blocks.
class FileLock {
  public:
    enum class Outcome {
        acquired,
        /// Another open file description holds it: another process, or another object here.
        heldElsewhere,
        /// The file system offers no locks.
        unsupported,
    };

    /// Whether the last part of the path may be a symbolic link.
    enum class Links { follow, refuse };

    /// Opens the file, creating it readable by the user only. Throws std::system_error with
    /// the errno when it cannot (a link where `Links::refuse` is given reads as ELOOP).
    FileLock(std::filesystem::path path, Links links);
    ~FileLock();

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    /// Takes the lock when it is free. A file that an ending holder removed after this object
    /// opened it is opened again, so that two holders never lock two different files.
    Outcome tryLock();
    bool isHeld() const { return held_; }

    /// Replaces the note; only the holder writes it. Failures are ignored: the note is a hint.
    void publish(std::string_view note);
    /// The note as it reads now, at most `kMaxNoteBytes`; empty when none.
    std::string note() const;

    /// The holder removes the file and lets the lock go; nothing when it does not hold it.
    void removeAndRelease();

    const std::filesystem::path& path() const { return path_; }

    static constexpr std::size_t kMaxNoteBytes = 4096;

  private:
    void open();
    bool refersToPath() const;

    std::filesystem::path path_;
    Links links_;
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace quorvel
