/*
 * Starts Xvfb, openbox and weston as child processes and blocks until each is ready or has failed.
 * Both server classes share the helpers: findProgram gives a full path, spawn forks and execs it,
 * and stop kills and collects it. Readiness is found differently for each program: Xvfb writes its
 * display number to a pipe, openbox gets a fixed pause and a check that it still runs, and weston
 * is polled for its socket file. A pid of -1 means there is no process, which lets kill() and the
 * destructors run in any order.
 */
#include "support/DisplayServers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvel::test {

namespace {

using namespace std::chrono_literals;

// Returns the first executable match in PATH order. spawn passes the result to execve, which does
// no PATH search of its own, so a bare name would not do.
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const auto candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    throw std::runtime_error(name + " not found on PATH");
}

/// Forks and runs `args` with `environment`; `keepFd`, when set, becomes fd 3 of the child.
pid_t spawn(std::vector<std::string> args, std::vector<std::string> environment, int keepFd = -1,
            bool quiet = false) {
    // The pointer arrays are built before the fork because growing a vector allocates, which is
    // not allowed in the child. They point into the by-value parameters, which live until execve.
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& item : environment) {
        envp.push_back(item.data());
    }
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec; the child must not outlive a
        // crashed or timed-out caller.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers a parent that dies after prctl. A different parent pid here
        // means it had already gone, so the child leaves by itself.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            // Standard output is dropped in either case; without quiet, the server's errors still
            // reach the caller's stderr.
            if (quiet) {
                ::dup2(devNull, 2);
            }
        }
        if (keepFd >= 0) {
            // dup2 onto the same number does nothing and would leave close-on-exec set, so the
            // flag is cleared by hand. In the other branch the copy made by dup2 starts without
            // the flag.
            if (keepFd == 3) {
                ::fcntl(3, F_SETFD, 0);
            } else {
                ::dup2(keepFd, 3);
            }
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Resets the caller's pid, so a second call returns at once instead of signalling a number the
// system may have given to another process.
void stop(pid_t& pid) {
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGKILL);
    // A signal can interrupt the wait; retrying makes sure that the killed child is collected and
    // does not stay a zombie.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

/// Reads the display number Xvfb writes to its -displayfd once it accepts clients.
std::string readDisplayNumber(int fd, std::chrono::milliseconds limit) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error("Xvfb did not report its display in time");
        }
        pollfd pfd{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the loop's head, where the remaining time
        // is computed again and decides whether to give up.
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes means that no write end is open any more. This works because the constructor
        // closes its own write end before reading, so Xvfb's exit ends the stream.
        if (n <= 0) {
            throw std::runtime_error("Xvfb ended before reporting its display");
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // The text can arrive in pieces; "99\n" gives "99", and the constructor puts the colon in
    // front.
    return text.substr(0, text.find('\n'));
}

std::vector<std::string> inheritedEnvironment() {
    std::vector<std::string> environment;
    for (char** item = environ; *item != nullptr; ++item) {
        environment.emplace_back(*item);
    }
    return environment;
}

}  // namespace

XvfbServer::XvfbServer() {
    const std::string program = findProgram("Xvfb");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    try {
        server_ = spawn({program, "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten",
                         "tcp", "-noreset"},
                        inheritedEnvironment(), fds[1]);
        ::close(fds[1]);
        // Marks the write end as closed, so the handler below does not close the same number
        // twice.
        fds[1] = -1;
        display_ = ":" + readDisplayNumber(fds[0], 20s);
    } catch (...) {
        if (fds[1] >= 0) {
            ::close(fds[1]);
        }
        ::close(fds[0]);
        // The destructor does not run for a constructor that throws, so the server has to be
        // stopped here.
        stop(server_);
        throw;
    }
    ::close(fds[0]);
}

XvfbServer::~XvfbServer() {
    stop(windowManager_);
    stop(server_);
}

void XvfbServer::startWindowManager(const std::filesystem::path& home) {
    const std::string program = findProgram("openbox");
    // A short list instead of the inherited environment keeps the caller's own desktop settings
    // away from openbox.
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + home.string(),
                                            "XDG_CONFIG_HOME=" + (home / "config").string(),
                                            "XDG_CACHE_HOME=" + (home / "cache").string(),
                                            "DISPLAY=" + display_};
    windowManager_ = spawn({program, "--sm-disable"}, environment);
    // openbox has no readiness signal; give it the moment it needs to take the screen, and make
    // sure it did not die on the way.
    std::this_thread::sleep_for(700ms);
    int status = 0;
    // With WNOHANG the call returns 0 while openbox runs and its pid once it has ended. That also
    // collects it, hence the reset to -1 before throwing.
    if (::waitpid(windowManager_, &status, WNOHANG) == windowManager_) {
        windowManager_ = -1;
        throw std::runtime_error("openbox ended at start");
    }
}

void XvfbServer::kill() {
    stop(windowManager_);
    stop(server_);
}

WestonServer::WestonServer(const std::filesystem::path& runtimeDirectory) {
    static std::atomic<int> counter{0};
    // Process id plus counter keeps names apart between parallel processes and within one: process
    // 4242 uses orbenu-wl-4242-0, then orbenu-wl-4242-1.
    socket_ = "orbenu-wl-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const std::string program = findProgram("weston");
    std::vector<std::string> environment = inheritedEnvironment();
    environment.push_back("XDG_RUNTIME_DIR=" + runtimeDirectory.string());
    server_ = spawn({program, "--backend=headless-backend.so", "--socket=" + socket_,
                     "--idle-time=0", "--no-config"},
                    environment, -1, /*quiet=*/true);
    const auto socketPath = runtimeDirectory / socket_;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Checks every 20 ms for the socket file; an early exit of weston is noticed in the same loop
    // instead of after the full 20 seconds.
    while (!std::filesystem::exists(socketPath)) {
        int status = 0;
        if (::waitpid(server_, &status, WNOHANG) == server_) {
            server_ = -1;
            throw std::runtime_error("weston ended at start");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // As in the Xvfb constructor, nothing else would stop the child once this throws.
            stop(server_);
            throw std::runtime_error("weston did not open its socket in time");
        }
        std::this_thread::sleep_for(20ms);
    }
}

WestonServer::~WestonServer() {
    stop(server_);
}

void WestonServer::kill() {
    stop(server_);
}

}  // namespace quorvel::test
