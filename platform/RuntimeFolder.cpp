#include "platform/RuntimeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

std::string errnoText(int error) {
    return std::generic_category().message(error);
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

/// The folder opened without following a link in its last part; -1 with errno when it cannot
/// be (a link or anything else but a folder is refused).
int openFolder(const fs::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool isLink(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

/// Why the opened folder is not private to `uid`; empty when it is. With `repairMode` a folder
/// of the user's own that others may enter is made private instead.
std::string whyNotPrivate(int fd, uid_t uid, bool repairMode) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return errnoText(errno);
    }
    if (info.st_uid != uid) {
        return "gehört Benutzerkennung " + std::to_string(info.st_uid);
    }
    if ((info.st_mode & 07777) == 0700) {
        return {};
    }
    if (repairMode && ::fchmod(fd, 0700) == 0) {
        return {};
    }
    return "hat die Rechte " + octal(info.st_mode) + " statt 0700";
}

/// Why `path` cannot serve as a private folder of `uid`; empty when it can.
std::string checkFolder(const fs::path& path, uid_t uid, bool repairMode) {
    const int fd = openFolder(path);
    if (fd < 0) {
        const int error = errno;
        return isLink(path) ? std::string("ist ein symbolischer Link") : errnoText(error);
    }
    std::string why = whyNotPrivate(fd, uid, repairMode);
    ::close(fd);
    return why;
}

}  // namespace

RuntimeFolderPlaces RuntimeFolderPlaces::ofThisProcess() {
    RuntimeFolderPlaces places;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        places.xdgRuntimeDir = runtime;
    }
    const char* temp = std::getenv("TMPDIR");
    places.tempDir = temp != nullptr && *temp == '/' ? fs::path(temp) : fs::path("/tmp");
    places.uid = ::geteuid();
    return places;
}

std::optional<RuntimeFolder> chooseRuntimeFolder(const RuntimeFolderPlaces& places,
                                                 AppLogging& logger) {
    if (!places.xdgRuntimeDir.empty()) {
        const fs::path session(places.xdgRuntimeDir);
        const std::string why = session.is_absolute() ? checkFolder(session, places.uid, false)
                                                      : std::string("ist kein absoluter Pfad");
        if (why.empty()) {
            return RuntimeFolder{.path = session, .throwaway = false};
        }
        logger.error("Laufzeitordner " + session.string() + " wird nicht benutzt: " + why);
    }

    const fs::path temp = places.tempDir.is_absolute() ? places.tempDir : fs::path("/tmp");
    const fs::path shared = temp / ("orbenu-" + std::to_string(places.uid));
    // Made here it is ours; found here it is used only when it is ours (an older run made it
    // with the default mode, which is narrowed).
    std::string why;
    if (::mkdir(shared.c_str(), 0700) != 0 && errno != EEXIST) {
        why = errnoText(errno);
    } else {
        why = checkFolder(shared, places.uid, true);
    }
    if (why.empty()) {
        return RuntimeFolder{.path = shared, .throwaway = false};
    }

    std::string pattern = shared.string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        logger.error("Laufzeitordner " + shared.string() + " wird nicht benutzt (" + why +
                     "), und in " + temp.string() +
                     " lässt sich kein eigener anlegen: " + errnoText(errno));
        return std::nullopt;
    }
    logger.error("Laufzeitordner " + shared.string() + " wird nicht benutzt: " + why +
                 "; stattdessen " + pattern);
    return RuntimeFolder{.path = fs::path(pattern), .throwaway = true};
}

void removeThrowawayFolder(const RuntimeFolder& folder) noexcept {
    if (!folder.throwaway) {
        return;
    }
    std::error_code ignored;
    fs::remove_all(folder.path, ignored);
}

}  // namespace quorvel
