/*
 * Reads small files whole and replaces them by way of a temporary file in the same folder. New
 * text is written, flushed and closed under the temporary name, and only then renamed over the
 * target, so a failure before the rename leaves the old file as it was. Reading reports failure
 * through an empty result and errno, whereas creating folders and writing throw std::system_error.
 * No state is shared between calls.
 */
#include "platform/autostart/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace quorvel::autostart {

namespace {

std::system_error systemError(int error, const std::string& what) {
    return std::system_error(error, std::generic_category(), what);
}

// One write may take only part of the text: if 4096 of 10000 bytes go out, the next round offers
// the remaining 5904. An interrupted call is repeated from the same place.
void writeAll(int fd, const std::string& text, const std::string& path) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw systemError(errno, "cannot write " + path);
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

// An empty file gives an empty string, which callers can tell from the none of a failed read.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Kept across close, which may set errno itself.
            const int error = errno;
            ::close(fd);
            errno = error;
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

void createDirectories(const std::filesystem::path& directory) {
    std::filesystem::path partial;
    for (const auto& part : directory) {
        // For "/a/b" this tries "/", "/a" and "/a/b" in turn, and those that exist are passed
        // over.
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            throw systemError(errno, "cannot create " + partial.string());
        }
    }
    struct stat info {};
    // EEXIST is also the answer for a plain file, so the last part is checked here. stat follows
    // links, so a link to a folder passes.
    if (::stat(directory.c_str(), &info) != 0) {
        throw systemError(errno, "cannot open " + directory.string());
    }
    if (!S_ISDIR(info.st_mode)) {
        throw systemError(ENOTDIR, "cannot create " + directory.string());
    }
}

void writeAtomically(const std::filesystem::path& target, const std::string& text) {
    std::string temporary = target.string() + ".XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        throw systemError(errno, "cannot create a file in " + target.parent_path().string());
    }
    try {
        // mkostemp creates the file with mode 0600, and fchmod is not narrowed by the umask.
        if (::fchmod(fd, 0644) != 0) {
            throw systemError(errno, "cannot set the mode of " + temporary);
        }
        writeAll(fd, text, temporary);
        // Comes before the rename; otherwise a crash could leave the target's name on data that
        // had not reached the disk.
        if (::fsync(fd) != 0) {
            throw systemError(errno, "cannot write " + temporary);
        }
        // Closed once, whatever close answers: a second close could end a descriptor another
        // thread has opened meanwhile under the same number.
        const int closed = ::close(std::exchange(fd, -1));
        if (closed != 0) {
            throw systemError(errno, "cannot write " + temporary);
        }
    } catch (...) {
        // Already -1 when close itself reported the failure.
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(temporary.c_str());
        throw;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw systemError(error, "cannot write " + target.string());
    }
    // Make the rename itself durable; a failure here leaves a complete entry anyway.
    const int directory = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
}

}  // namespace quorvel::autostart
