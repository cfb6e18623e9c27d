/*
 * Starts programs for tests, gathers both of their output streams in one temporary file and waits
 * for them by polling. The constructor creates that file and spawns the child; waitForExit reaps
 * the child and keeps its wait status, which the destructor reads to decide whether there is still
 * something to kill. runToEnd joins these steps for a command that runs once. A failed start
 * throws nothing: it shows as pid -1 and no status.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/TestConditions.h"

namespace quorvel::test {

namespace {

// The result points into `strings`, which must outlive it unchanged; the closing null is the end
// marker that posix_spawn needs in both lists.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (const auto& string : strings) {
        result.push_back(const_cast<char*>(string.c_str()));
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orbenu-test-XXXXXX").string();
    // mkdtemp fills in the X's in place. On failure path_ stays empty, and the destructor then
    // removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

TemporaryDirectory::~TemporaryDirectory() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "orbenu-child-output-XXXXXX").string();
    const int outputFd = ::mkstemp(pattern.data());
    if (outputFd < 0) {
        return;
    }
    outputFile_ = pattern;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Both streams share one open file and so one write offset; opened separately, they would
    // overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    // posix_spawn does not search PATH, so the first argument must be the program's path.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(outputFd);
}

ChildProcess::~ChildProcess() {
    // A stored status means the child is already reaped and its pid may belong to another process
    // by now.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int ignored = 0;
        ::waitpid(pid_, &ignored, 0);
    }
    if (!outputFile_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(outputFile_, ignored);
    }
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    if (pid_ <= 0 || status_) {
        return status_;
    }
    const auto end = std::chrono::steady_clock::now() + test::scaled(limit);
    while (true) {
        int status = 0;
        // Polled before the deadline is checked, so even a limit that has already passed gets one
        // look at the child.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = status;
            return status_;
        }
        if (done < 0 || std::chrono::steady_clock::now() >= end) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string ChildProcess::output() const {
    std::ifstream in(outputFile_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

RunResult runToEnd(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, std::chrono::seconds limit) {
    ChildProcess child(arguments, environment);
    const auto status = child.waitForExit(limit);
    RunResult result;
    // A timeout or death by signal leaves exitCode at -1. After a timeout the output is what was
    // written so far, and the child is killed on return.
    if (status && WIFEXITED(*status)) {
        result.exitCode = WEXITSTATUS(*status);
    }
    result.output = child.output();
    return result;
}

}  // namespace quorvel::test
