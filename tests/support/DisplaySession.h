#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct xcb_connection_t;

namespace quorvel::test {

class PrivateBus;

/// A real desktop of the test's own: Xvfb on a display number the server picks itself, a window
/// manager (openbox or xfwm4), a private D-Bus session and temporary XDG directories; for Wayland
/// also weston as a window inside that X server, so it has a seat with keyboard and pointer.
/// Every process it starts is a child of the test and dies with it.
/// Thread contract: built, used and destroyed on one thread; the constructor blocks (at most
/// about 20 s) until the servers are up.
class DisplaySession {
  public:
    enum class Kind { x11, wayland };
    enum class WindowManager { openbox, xfwm4 };

    /// Throws std::runtime_error, saying what did not start, when a server cannot start.
    explicit DisplaySession(Kind kind, WindowManager windowManager = WindowManager::openbox);
    ~DisplaySession();

    DisplaySession(const DisplaySession&) = delete;
    DisplaySession& operator=(const DisplaySession&) = delete;

    Kind kind() const { return kind_; }
    /// ":N" of the X server.
    const std::string& x11Display() const { return x11Display_; }
    /// The Wayland socket's name in the runtime directory; empty for an X11 session.
    const std::string& waylandDisplay() const { return waylandDisplay_; }
    const std::filesystem::path& root() const { return root_; }
    /// The Wayland socket's full path, which a client may take as WAYLAND_DISPLAY whatever its
    /// own runtime directory; empty for an X11 session.
    std::filesystem::path waylandSocket() const;
    /// The session bus's address, "unix:path=...".
    std::string busAddress() const;

    /// The variables a client of this desktop needs: DISPLAY or WAYLAND_DISPLAY,
    /// QT_QPA_PLATFORM, the session bus and the XDG directories (home, config, data, cache,
    /// state, runtime), all inside the session's temporary directory.
    std::vector<std::pair<std::string, std::string>> environment() const;
    /// Puts `environment()` into this process's environment.
    void applyEnvironment() const;

    struct Geometry {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    /// The window's size and its position on the root window, as the X server reports them;
    /// empty when there is no such window.
    std::optional<Geometry> x11WindowGeometry(std::uint32_t window) const;

    struct Image {
        int width = 0;
        int height = 0;
        /// Row by row, 0xAARRGGBB with the alpha byte undefined.
        std::vector<std::uint32_t> pixels;
    };
    /// What the X server shows of the window (a 24-bit screen); empty when it cannot say.
    std::optional<Image> x11WindowImage(std::uint32_t window) const;

    /// Puts a dock across the bottom of the X screen that reserves `height` pixels, as a
    /// desktop's bottom panel does; the window manager takes it off the work area. It stays
    /// until `removeBottomBar` or the end of the session.
    void addBottomBar(int height);
    void removeBottomBar();

    /// Ends the X server at once, as a crash would: every client loses its connection.
    void killX11Server();
    /// Ends the Wayland compositor at once, as a crash would.
    void killCompositor();
    /// After `killX11Server`: a new X server with its window manager (and for a Wayland session
    /// a new compositor on it), on a display number of its own that `x11Display()` and
    /// `environment()` name from then on. The bus and the directories stay.
    void restartX11Server();
    /// After `killCompositor`: a new compositor on the same socket name.
    void restartCompositor();

  private:
    pid_t spawn(const std::vector<std::string>& args, const std::string& logName, int keepFd = -1);
    void startX11();
    void startWindowManager();
    void startWeston();
    void stopAll();
    void killChild(pid_t& pid);

    Kind kind_;
    WindowManager windowManager_;
    std::filesystem::path root_;
    std::string x11Display_;
    std::string waylandDisplay_;
    std::unique_ptr<PrivateBus> bus_;
    std::vector<pid_t> children_;
    pid_t x11Server_ = -1;
    pid_t compositor_ = -1;
    /// Holds the bottom bar: X destroys a client's windows when its connection closes.
    xcb_connection_t* barConnection_ = nullptr;
};

}  // namespace quorvel::test
