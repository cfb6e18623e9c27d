/*
 * Runs a dbus-daemon of the test's own: its config and, by default, its socket go into a fresh
 * directory, the daemon is forked and executed, and its address comes back through a pipe on
 * descriptor 3. The constructor returns only once that address has been read. The destructor kills
 * the daemon, reaps it and removes the directory.
 */
#include "support/PrivateBus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "support/StartupLine.h"
#include "support/TestConditions.h"

namespace quorvel::test {

namespace {

std::filesystem::path makeTemporaryDirectory() {
    // Under /tmp rather than $TMPDIR: a socket path must stay short.
    std::string pattern = "/tmp/orbenu-bus-XXXXXX";
    // mkdtemp writes the final name over the X's, so pattern holds the directory's path
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    return pattern;
}

std::filesystem::path findDaemon() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const auto candidate = std::filesystem::path(dir) / "dbus-daemon";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    throw std::runtime_error("dbus-daemon not found on PATH");
}

void writeConfig(const std::filesystem::path& file, const std::filesystem::path& socket) {
    std::ofstream out(file);
    out << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)"
        << socket.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

}  // namespace

TempBusDirectory::TempBusDirectory() : path_(makeTemporaryDirectory()) {}

TempBusDirectory::~TempBusDirectory() {
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string PrivateBus::addressFor(const std::filesystem::path& socketPath) {
    return "unix:path=" + socketPath.string();
}

PrivateBus::PrivateBus(std::optional<std::filesystem::path> socketPath)
    : directory_(makeTemporaryDirectory()) {
    try {
        const auto socket = socketPath.value_or(directory_ / "bus");
        const auto config = directory_ / "bus.conf";
        writeConfig(config, socket);

        const std::string daemon = findDaemon().string();
        // --nofork keeps pid_ the daemon's own, which the kills below rely on. The argument array
        // is built before fork, as the child of a process with threads must not allocate.
        std::vector<std::string> args = {daemon, "--config-file=" + config.string(), "--nofork",
                                         "--nopidfile", "--print-address=3"};
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe2");
        }
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) {
            // Saved first, as close may change errno.
            const int error = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            throw std::system_error(error, std::generic_category(), "fork");
        }
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec. The daemon must not outlive a
            // test that crashes or times out.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died before prctl took effect, no death signal will come; a changed
            // parent pid shows that case.
            if (::getppid() != parent) {
                ::_exit(127);
            }
            // dup2 onto the same number does nothing and would leave close-on-exec set, so the
            // daemon would lose the descriptor; here the flag is cleared instead.
            if (fds[1] == 3) {
                ::fcntl(3, F_SETFD, 0);
            } else {
                ::dup2(fds[1], 3);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent's write end is closed by now, so a daemon that ends early shows as end of
        // file rather than as a wait until the timeout.
        try {
            address_ = readStartupLine(fds[0], scaled(std::chrono::seconds(10)),
                                       {.late = "dbus-daemon did not print its address in time",
                                        .closed = "dbus-daemon ended before printing its address",
                                        .ended = "dbus-daemon ended before printing its address"});
        } catch (...) {
            ::close(fds[0]);
            throw;
        }
        ::close(fds[0]);
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the cleanup is here. After
        // a failed fork pid_ is -1, and kill on -1 would signal every process this one may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
        throw;
    }
}

PrivateBus::~PrivateBus() {
    ::kill(pid_, SIGKILL);
    // Repeats when a signal interrupts the wait, so the daemon is gone before its directory is
    // removed.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace quorvel::test
