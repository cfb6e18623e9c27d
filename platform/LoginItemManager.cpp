#include "LoginItemManager.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/autostart/AtomicFile.h"
#include "platform/autostart/DesktopEntry.h"

namespace quorvel {

using namespace autostart;

namespace {

std::system_error systemError(int error, const std::string& what) {
    return std::system_error(error, std::generic_category(), what);
}

std::optional<std::string> environment(const char* name) {
    if (const char* value = std::getenv(name)) {
        return std::string(value);
    }
    return std::nullopt;
}

std::string homeFromPasswd() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_dir) {
        return result->pw_dir;
    }
    return {};
}

}  // namespace

LoginItemManager::LoginItemManager(std::shared_ptr<AppLogging> logger,
                                   std::filesystem::path binaryPath,
                                   std::filesystem::path configHome)
    : logger_(std::move(logger)),
      binaryPath_(std::move(binaryPath)),
      configHome_(std::move(configHome)) {}

std::filesystem::path LoginItemManager::configHome(const std::optional<std::string>& xdgConfigHome,
                                                   const std::optional<std::string>& home) {
    // Relative values are invalid and must be ignored.
    if (xdgConfigHome && !xdgConfigHome->empty() && xdgConfigHome->front() == '/') {
        return *xdgConfigHome;
    }
    std::string base = home.value_or(std::string{});
    if (base.empty() || base.front() != '/') {
        base = homeFromPasswd();
    }
    if (base.empty() || base.front() != '/') {
        return {};
    }
    return std::filesystem::path(base) / ".config";
}

std::filesystem::path LoginItemManager::defaultConfigHome() {
    return configHome(environment("XDG_CONFIG_HOME"), environment("HOME"));
}

std::filesystem::path LoginItemManager::currentExecutable() {
    std::error_code error;
    std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) {
        return {};
    }
    // An upgrade that replaced the binary while we run leaves the kernel reporting the old
    // file as deleted; the path itself then names the new binary, which the entry should start.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) {
        path.resize(path.size() - kDeleted.size());
    }
    return path;
}

std::filesystem::path LoginItemManager::entryPath() const {
    if (configHome_.empty()) {
        return {};
    }
    return configHome_ / "autostart" / kEntryFileName;
}

std::string LoginItemManager::desktopEntry(const std::filesystem::path& binaryPath) {
    std::string entry = "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Name=Orbenu\n";
    // Started at login, the app goes to work without showing its panel.
    entry +=
        "Exec=" + escapedStringValue(quotedExecArgument(binaryPath.string()) + " --hidden") + "\n";
    entry += "X-GNOME-Autostart-enabled=true\n";
    return entry;
}

void LoginItemManager::setEnabled(bool enabled) {
    try {
        if (enabled) {
            // An entry that starts a program elsewhere (an older install) is rewritten.
            if (status() != LoginItemStatus::enabled) {
                registerEntry();
            }
            return;
        }
        // Off removes any active entry of ours, whatever it starts and even when our binary
        // is gone: otherwise the session would go on starting a stale program at login.
        // A switched-off entry stays, since it may be hiding a system-wide one.
        if (const auto entry = readEntry(); entry && !isSwitchedOff(*entry)) {
            unregisterEntry();
        }
    } catch (const std::exception& error) {
        logError(error.what());
    }
}

LoginItemStatus LoginItemManager::status() {
    if (!binaryIsExecutable()) {
        return LoginItemStatus::notFound;
    }
    const auto entry = readEntry();
    if (!entry || isSwitchedOff(*entry) || !startsProgram(*entry, binaryPath_)) {
        return LoginItemStatus::notRegistered;
    }
    return LoginItemStatus::enabled;
}

std::optional<std::string> LoginItemManager::readEntry() {
    const auto path = entryPath();
    if (path.empty()) {
        return std::nullopt;
    }
    auto entry = readFile(path);
    if (!entry) {
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR) {
            logError(systemError(error, "cannot read " + path.string()).what());
        }
    }
    return entry;
}

void LoginItemManager::registerEntry() {
    if (!binaryIsExecutable()) {
        throw systemError(ENOENT, "program not found or not executable: " + binaryPath_.string());
    }
    const auto path = entryPath();
    if (path.empty()) {
        throw std::runtime_error("no config directory (neither XDG_CONFIG_HOME nor HOME is set)");
    }
    const std::string text = desktopEntry(binaryPath_);
    createDirectories(path.parent_path());
    writeAtomically(path, text);
}

void LoginItemManager::unregisterEntry() {
    const auto path = entryPath();
    if (path.empty()) {
        return;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw systemError(errno, "cannot remove " + path.string());
    }
}

bool LoginItemManager::binaryIsExecutable() const {
    if (binaryPath_.empty() || !binaryPath_.is_absolute()) {
        return false;
    }
    struct stat info {};
    return ::stat(binaryPath_.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(binaryPath_.c_str(), X_OK) == 0;
}

void LoginItemManager::logError(const std::string& description) {
    logger_->error("LoginItemManager Fehler: " + description);
}

}  // namespace quorvel
