#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {

/// A program started with exactly the given arguments and environment (no shell between), its
/// standard output and error collected in one file. Thread contract: one test thread; waiting
/// blocks that thread up to the given limit. A child still running at destruction is killed.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// The process id; -1 when the start failed.
    pid_t pid() const { return pid_; }

    /// The wait status once the child has ended; none when `limit`, scaled to the build and the
    /// load, passed first.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);

    /// Everything the child wrote to its standard output and error so far.
    std::string output() const;

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path outputFile_;
};

/// Runs a program to its end; the exit code, or -1 when it did not exit normally in time.
struct RunResult {
    int exitCode = -1;
    std::string output;
};
RunResult runToEnd(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, std::chrono::seconds limit);

/// A fresh private directory under the system's temporary folder, removed with its content.
class TemporaryDirectory {
  public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace quorvel::test
