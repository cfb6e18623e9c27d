#include "LoginItemManager.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace quorvel {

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

/// One argument of an Exec line: in double quotes, with the characters that stay special
/// inside them escaped and "%" doubled (field codes).
std::string quotedExecArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t' && c != '\r') || byte == 0x7F) {
            throw std::invalid_argument("program path holds a control character");
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        } else if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

/// A string value as a desktop entry stores it. Readers undo this before the quoting, so a
/// quoted backslash ends up as four.
std::string escapedStringValue(std::string_view value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string trimmedAscii(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(begin, end - begin + 1));
}

/// The keys of a desktop entry's main group, values trimmed; later keys win as in readers.
std::vector<std::pair<std::string, std::string>> mainGroupKeys(std::string_view entry) {
    std::vector<std::pair<std::string, std::string>> keys;
    bool inMainGroup = false;
    while (!entry.empty()) {
        const auto newline = entry.find('\n');
        const std::string text = trimmedAscii(entry.substr(0, newline));
        entry = newline == std::string_view::npos ? std::string_view{} : entry.substr(newline + 1);
        if (text.empty() || text.front() == '#') {
            continue;
        }
        if (text.front() == '[') {
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        const auto equals = text.find('=');
        if (!inMainGroup || equals == std::string::npos) {
            continue;
        }
        keys.emplace_back(trimmedAscii(std::string_view(text).substr(0, equals)),
                          trimmedAscii(std::string_view(text).substr(equals + 1)));
    }
    return keys;
}

/// Whether a desktop entry's main group switches it off for autostart.
bool isSwitchedOff(std::string_view entry) {
    for (const auto& [key, value] : mainGroupKeys(entry)) {
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return true;
        }
    }
    return false;
}

/// Undoes the string-value escapes of a desktop entry.
std::string unescapedStringValue(std::string_view value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                text += ' ';
                break;
            case 'n':
                text += '\n';
                break;
            case 't':
                text += '\t';
                break;
            case 'r':
                text += '\r';
                break;
            default:
                text += value[i];
        }
    }
    return text;
}

/// The program an Exec line starts: its first argument, unquoted, with "%%" as "%". None when
/// the line is empty or its quoting is broken.
std::optional<std::string> execProgram(std::string_view exec) {
    const auto begin = exec.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        return std::nullopt;
    }
    exec.remove_prefix(begin);
    std::string program;
    if (exec.front() == '"') {
        std::size_t i = 1;
        for (; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) {
                ++i;
            }
            program += exec[i];
        }
        if (i == exec.size()) {
            return std::nullopt;
        }
    } else {
        program = std::string(exec.substr(0, exec.find(' ')));
    }
    std::string expanded;
    for (std::size_t i = 0; i < program.size(); ++i) {
        expanded += program[i];
        if (program[i] == '%' && i + 1 < program.size() && program[i + 1] == '%') {
            ++i;
        }
    }
    return expanded;
}

/// Where a session finds a program named without a slash.
std::optional<std::filesystem::path> searchPath(const std::string& name) {
    const auto path = environment("PATH");
    if (!path) {
        return std::nullopt;
    }
    std::string_view rest = *path;
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view directory = rest.substr(0, colon);
        if (!directory.empty()) {
            std::filesystem::path candidate = std::filesystem::path(directory) / name;
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

/// Whether the entry's Exec line starts this very file (symbolic links and PATH lookups
/// followed), rather than a program left at an older place.
bool startsProgram(std::string_view entry, const std::filesystem::path& binaryPath) {
    std::optional<std::string> exec;
    for (const auto& [key, value] : mainGroupKeys(entry)) {
        if (key == "Exec") {
            exec = value;
        }
    }
    if (!exec) {
        return false;
    }
    const auto program = execProgram(unescapedStringValue(*exec));
    if (!program || program->empty()) {
        return false;
    }
    std::optional<std::filesystem::path> started = std::filesystem::path(*program);
    if (program->find('/') == std::string::npos) {
        started = searchPath(*program);
    }
    std::error_code error;
    return started && std::filesystem::equivalent(*started, binaryPath, error) && !error;
}

/// The whole file; none with errno set when it cannot be read.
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

/// Creates each missing directory of the path, user-only as XDG asks for new ones.
void createDirectories(const std::filesystem::path& directory) {
    std::filesystem::path partial;
    for (const auto& part : directory) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            throw systemError(errno, "cannot create " + partial.string());
        }
    }
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0) {
        throw systemError(errno, "cannot open " + directory.string());
    }
    if (!S_ISDIR(info.st_mode)) {
        throw systemError(ENOTDIR, "cannot create " + directory.string());
    }
}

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

/// Replaces the file in one step, so a reader never sees half an entry.
void writeAtomically(const std::filesystem::path& target, const std::string& text) {
    std::string temporary = target.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        throw systemError(errno, "cannot create a file in " + target.parent_path().string());
    }
    try {
        if (::fchmod(fd, 0644) != 0) {
            throw systemError(errno, "cannot set the mode of " + temporary);
        }
        writeAll(fd, text, temporary);
        if (::fsync(fd) != 0) {
            throw systemError(errno, "cannot write " + temporary);
        }
        const int closed = ::close(fd);
        if (closed != 0) {
            throw systemError(errno, "cannot write " + temporary);
        }
    } catch (...) {
        ::close(fd);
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
