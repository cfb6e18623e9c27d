/*
 * Guards a path with a non-blocking flock and lets the holder keep a note in the same file.
 * Locking and the note share one descriptor, which tryLock replaces when the path no longer names
 * the opened file. Publishing and removal need the lock; reading the note does not.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quorvel {

namespace fs = std::filesystem;

FileLock::FileLock(fs::path path, Links links) : path_(std::move(path)), links_(links) {
    open();
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void FileLock::open() {
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (links_ == Links::refuse ? O_NOFOLLOW : 0);
    fd_ = ::open(path_.c_str(), flags, 0600);
    if (fd_ < 0) {
        // Building the message may change errno, so it is saved first.
        const int error = errno;
        throw std::system_error(error, std::generic_category(), "cannot open " + path_.string());
    }
}

// Device and inode together identify a file; a removed path fails the stat and counts as a
// mismatch.
bool FileLock::refersToPath() const {
    struct stat opened {};
    struct stat named {};
    const int namedResult =
        links_ == Links::refuse ? ::lstat(path_.c_str(), &named) : ::stat(path_.c_str(), &named);
    return ::fstat(fd_, &opened) == 0 && namedResult == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

FileLock::Outcome FileLock::tryLock() {
    if (held_) {
        return Outcome::acquired;
    }
    // A holder that ends removes the file before it lets go; whoever opened it before then
    // locks a file nobody else can find any more and must open the path again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EWOULDBLOCK ? Outcome::heldElsewhere : Outcome::unsupported;
        }
        if (refersToPath()) {
            held_ = true;
            return Outcome::acquired;
        }
        ::close(fd_);
        fd_ = -1;
        open();
    }
    // Eight interrupted or stale attempts end here, which keeps the loop bounded.
    return Outcome::heldElsewhere;
}

void FileLock::publish(std::string_view note) {
    // The size check precedes the truncation, so an oversized note leaves the old one intact.
    if (!held_ || note.size() > kMaxNoteBytes || ::ftruncate(fd_, 0) != 0) {
        return;
    }
    std::size_t written = 0;
    while (written < note.size()) {
        const ssize_t n = ::pwrite(fd_, note.data() + written, note.size() - written,
                                   static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

std::string FileLock::note() const {
    std::string text(kMaxNoteBytes, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n =
            ::pread(fd_, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

// Unlinking comes before unlocking: otherwise another object could lock this file, pass
// refersToPath, then lose its name to the unlink. fd_ stays open on the removed file, so a later
// tryLock sees the mismatch and reopens the path.
void FileLock::removeAndRelease() {
    if (!held_) {
        return;
    }
    ::unlink(path_.c_str());
    ::flock(fd_, LOCK_UN);
    held_ = false;
}

}  // namespace quorvel
