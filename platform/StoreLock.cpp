#include "platform/StoreLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/StorageOpenError.h"
#include "platform/UserDefaultsStorage.h"

namespace quorvel {

namespace fs = std::filesystem;

StoreLock::StoreLock(fs::path storeFile) : path_(lockPath(storeFile)) {
    UserDefaultsStorage::prepareFolder(storeFile);
    // No O_NOFOLLOW: the folder is the user's own and a link there is theirs to make.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        const int error = errno;
        const auto kind = (error == EACCES || error == EROFS || error == EPERM)
                              ? StorageOpenError::Kind::readOnly
                              : StorageOpenError::Kind::folderUnavailable;
        throw StorageOpenError(
            storeFile, kind,
            "cannot open " + path_.string() + ": " + std::generic_category().message(error));
    }
}

StoreLock::~StoreLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

fs::path StoreLock::lockPath(const fs::path& storeFile) {
    return fs::path(storeFile.string() + ".lock");
}

StoreLock::Outcome StoreLock::tryLock() {
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        return errno == EWOULDBLOCK ? Outcome::heldElsewhere : Outcome::unsupported;
    }
    return Outcome::acquired;
}

void StoreLock::publish(std::string_view note) {
    if (note.size() > kMaxNoteBytes || ::ftruncate(fd_, 0) != 0) {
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

std::string StoreLock::note() const {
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

}  // namespace quorvel
