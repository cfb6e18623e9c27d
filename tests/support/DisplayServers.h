#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace quorvel::test {

// Real display servers for tests and benchmarks, children of the calling process that die with
// it. They need no gtest.

/// A real X server of the caller's own: Xvfb on a display number it picks itself (so parallel
/// runs never collide), optionally with openbox managing its windows.
class XvfbServer {
  public:
    /// Starts Xvfb and waits until it accepts clients. Throws std::runtime_error when it cannot
    /// start (not installed, no free display).
    XvfbServer();
    /// Stops the window manager and the server.
    ~XvfbServer();

    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    /// The value for DISPLAY, ":N".
    const std::string& display() const { return display_; }

    /// Starts openbox on the display with `home` as its home and config folder, and waits until
    /// it manages the screen. Throws std::runtime_error when it does not come up.
    void startWindowManager(const std::filesystem::path& home);

    /// Ends the X server at once, as a crash would: every client loses its connection.
    void kill();

  private:
    pid_t server_ = -1;
    pid_t windowManager_ = -1;
    std::string display_;
};

/// A headless Wayland compositor (weston) of the caller's own, listening on a socket in
/// `runtimeDirectory` (the clients' XDG_RUNTIME_DIR).
class WestonServer {
  public:
    /// Starts weston and waits for its socket. Throws std::runtime_error when it cannot start.
    explicit WestonServer(const std::filesystem::path& runtimeDirectory);
    ~WestonServer();

    WestonServer(const WestonServer&) = delete;
    WestonServer& operator=(const WestonServer&) = delete;

    /// The value for WAYLAND_DISPLAY.
    const std::string& socketName() const { return socket_; }

    /// Ends the compositor at once, as a crash would.
    void kill();

  private:
    pid_t server_ = -1;
    std::string socket_;
};

}  // namespace quorvel::test
