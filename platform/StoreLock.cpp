/*
 * Opens a lock file beside a store and hands locking and the note on to the FileLock it owns,
 * turning that class's errors and outcomes into the store's own. The folder has to be prepared
 * first, since the lock file is created inside it. A constructor that returns has set `lock_`, so
 * the other methods use it unchecked.
 */
#include "platform/StoreLock.h"

#include <cerrno>
#include <system_error>

#include "platform/StorageOpenError.h"
#include "platform/UserDefaultsStorage.h"

namespace quorvel {

namespace fs = std::filesystem;

StoreLock::StoreLock(fs::path storeFile) {
    UserDefaultsStorage::prepareFolder(storeFile);
    try {
        // Links are followed: the folder is the user's own and a link there is theirs to make.
        lock_ = std::make_unique<FileLock>(lockPath(storeFile), FileLock::Links::follow);
    } catch (const std::system_error& error) {
        const int code = error.code().value();
        const auto kind = (code == EACCES || code == EROFS || code == EPERM)
                              ? StorageOpenError::Kind::readOnly
                              : StorageOpenError::Kind::folderUnavailable;
        throw StorageOpenError(storeFile, kind, error.what());
    }
}

StoreLock::~StoreLock() = default;

fs::path StoreLock::lockPath(const fs::path& storeFile) {
    // Appends to the whole name: "defaults.sqlite3" gives "defaults.sqlite3.lock", where replacing
    // the extension would lose ".sqlite3".
    return fs::path(storeFile.string() + ".lock");
}

StoreLock::Outcome StoreLock::tryLock() {
    switch (lock_->tryLock()) {
        case FileLock::Outcome::acquired:
            return Outcome::acquired;
        case FileLock::Outcome::heldElsewhere:
            return Outcome::heldElsewhere;
        case FileLock::Outcome::unsupported:
            break;
    }
    return Outcome::unsupported;
}

void StoreLock::publish(std::string_view note) {
    lock_->publish(note);
}

std::string StoreLock::note() const {
    return lock_->note();
}

}  // namespace quorvel
