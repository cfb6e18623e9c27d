/*
 * Gives a test a disk of limited size by mounting a tmpfs on a new folder inside a separate mount
 * namespace. The constructor's order matters: separate the namespace, make its mounts private,
 * then mount. A test then moves between full and empty by writing and removing a single filler
 * file, and reads the space left from the file system itself.
 */
#include "support/SmallFilesystem.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace quorvel::test {

namespace {

std::string errnoText(int error) {
    return std::generic_category().message(error);
}

}  // namespace

SmallFilesystem::SmallFilesystem(std::size_t bytes) {
    std::string pattern = "/tmp/orbenu-full-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    root_ = pattern;
    // A namespace of our own first, with nothing passed back to the system's: the tmpfs is
    // this process's alone and cannot outlive it.
    if (::unshare(CLONE_NEWNS) != 0) {
        // Saved first, because rmdir may overwrite errno before the message is built.
        const int error = errno;
        ::rmdir(root_.c_str());
        throw std::runtime_error("cannot have a mount namespace of its own (needs root): " +
                                 errnoText(error));
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        const int error = errno;
        ::rmdir(root_.c_str());
        throw std::runtime_error("cannot make the mounts private: " + errnoText(error));
    }
    // For 1048576 bytes this gives "size=1048576,mode=0700"; tmpfs rounds the size up to whole
    // pages.
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        const int error = errno;
        ::rmdir(root_.c_str());
        throw std::runtime_error("cannot mount a tmpfs: " + errnoText(error));
    }
    mounted_ = true;
}

SmallFilesystem::~SmallFilesystem() {
    if (mounted_) {
        ::umount2(root_.c_str(), MNT_DETACH);
    }
    ::rmdir(root_.c_str());
}

void SmallFilesystem::fill() {
    const auto filler = root_ / ".filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "open filler");
    }
    // Whole pages first, then what is left of the last one.
    const std::vector<char> chunk(4096, 'f');
    // Each size is written until a write fails or comes up short, then halved: 4096, 2048, 1024
    // and so on down to 1, where halving gives 0 and ends the loop.
    for (std::size_t size = chunk.size(); size > 0; size /= 2) {
        while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    ::close(fd);
}

void SmallFilesystem::drain() {
    // Draining without an earlier fill is harmless, as a missing file is no error here.
    std::error_code ignored;
    std::filesystem::remove(root_ / ".filler", ignored);
}

std::uintmax_t SmallFilesystem::freeBytes() const {
    struct statvfs info {};
    if (::statvfs(root_.c_str(), &info) != 0) {
        return 0;
    }
    // Blocks times block size, for example 256 * 4096 = 1048576. The cast comes first so the
    // product is computed in the wide type. A failed query also reads as 0, just like a full disk.
    return static_cast<std::uintmax_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace quorvel::test
