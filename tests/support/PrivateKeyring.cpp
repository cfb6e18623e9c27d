/*
 * Starts a Secret Service daemon as a child process on a D-Bus daemon of its own, and returns from
 * the constructor only once that service has claimed its bus name. The bus member is built first
 * because its address goes into the child's environment; the password then travels through a pipe
 * to the child's stdin. Readiness is found by polling the bus, since the child's output goes to
 * /dev/null. Teardown ends the child before its home folder is removed, and the bus goes last, as
 * members are destroyed after the destructor body.
 */
#include "support/PrivateKeyring.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "support/TestConditions.h"

namespace quorvel::test {

namespace {

constexpr const char* kDaemon = "/usr/bin/gnome-keyring-daemon";

// Opens a fresh connection for each question and turns each failure into false, so the caller can
// simply ask again while the service is still starting.
bool nameHasOwner(const std::string& address, const char* name) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        return false;
    }
    bool owned = false;
    // Marking the connection as a bus client makes sd-bus send the Hello call on start, which a
    // message bus requires before other calls.
    if (sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0) {
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                               name) >= 0) {
            // sd-bus stores a D-Bus boolean in an int, so a C++ bool here would be overrun.
            int has = 0;
            owned = sd_bus_message_read(reply, "b", &has) >= 0 && has != 0;
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
    }
    sd_bus_close_unref(bus);
    return owned;
}

}  // namespace

bool PrivateKeyring::available() {
    return ::access(kDaemon, X_OK) == 0;
}

PrivateKeyring::PrivateKeyring() {
    std::string pattern = "/tmp/orbenu-keyring-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    home_ = pattern;
    std::filesystem::create_directories(home_ / "run");
    // Only the owner gets access, as the XDG rules demand of a runtime directory.
    std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);

    // Everything the child needs is prepared before fork: only async-signal-safe calls after.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "HOME=" + home_.string(),
                                    "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
                                    "XDG_DATA_HOME=" + (home_ / "data").string(),
                                    "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                    "XDG_CACHE_HOME=" + (home_ / "cache").string(),
                                    "DBUS_SESSION_BUS_ADDRESS=" + bus_.address()};
    // These pointers lead into the strings of env, so env must not change from here until the
    // exec.
    std::vector<char*> envp;
    for (auto& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = {kDaemon, "--foreground", "--unlock", "--components=secrets"};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int input[2];
    // Close-on-exec matters for the write end: if the daemon inherited it, its stdin would not
    // reach its end. The dup2 in the child clears the flag on the stdin copy alone.
    if (::pipe2(input, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl; a changed parent pid shows
        // it died before.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::dup2(input[0], STDIN_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(input[0]);
    // --unlock reads the password from stdin up to its end.
    const ssize_t written = ::write(input[1], kPassword, std::strlen(kPassword));
    ::close(input[1]);

    const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(10));
    while (!nameHasOwner(bus_.address(), "org.freedesktop.secrets")) {
        if (written <= 0 || std::chrono::steady_clock::now() > deadline ||
            ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            // The destructor does not run when a constructor throws, so the folder has to go here.
            std::error_code ignored;
            std::filesystem::remove_all(home_, ignored);
            throw std::runtime_error("gnome-keyring-daemon did not come up");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

PrivateKeyring::~PrivateKeyring() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Waits for the real exit, also across interrupting signals, so the daemon no longer uses
        // the folder when it is removed.
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
}

}  // namespace quorvel::test
