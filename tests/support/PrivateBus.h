#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::test {

/// A D-Bus daemon of the test's own, started from a config of its own and killed at teardown.
/// It is a child of the test process and dies with it.
class PrivateBus {
  public:
    /// Listens on `socketPath` when given, else on a socket in a temporary directory.
    /// Throws std::runtime_error when the daemon does not come up.
    explicit PrivateBus(std::optional<std::filesystem::path> socketPath = std::nullopt);
    ~PrivateBus();

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    /// The client address, "unix:path=...".
    const std::string& address() const { return address_; }

    static std::string addressFor(const std::filesystem::path& socketPath);

    /// Ends the daemon at once, as a session's bus ends with its session: every client loses
    /// its connection.
    void stop();

  private:
    std::filesystem::path directory_;
    std::string address_;
    pid_t pid_ = -1;
};

/// A fresh temporary directory for bus sockets, removed with everything in it at teardown.
class TempBusDirectory {
  public:
    TempBusDirectory();
    ~TempBusDirectory();
    TempBusDirectory(const TempBusDirectory&) = delete;
    TempBusDirectory& operator=(const TempBusDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace quorvel::test
