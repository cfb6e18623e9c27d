#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace quorvel::test {

/// What an X server and its window manager hold about the windows, read and asked on a
/// connection of its own as a desktop's task bar or window list would. Sizes and positions are
/// the screen's pixels.
/// Thread contract: built, used and destroyed on one thread; each call is one round trip.
class X11Probe {
  public:
    /// Throws std::runtime_error when the display cannot be reached.
    explicit X11Probe(const std::string& display);
    ~X11Probe();

    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    struct Extents {
        int left = 0;
        int right = 0;
        int top = 0;
        int bottom = 0;
    };
    struct SizeHints {
        std::optional<std::pair<int, int>> minimum;
        std::optional<std::pair<int, int>> maximum;
    };

    /// The work area of the first desktop, as the window manager sets it out.
    std::optional<Rect> workArea() const;
    /// The frame the window manager put around the window.
    std::optional<Extents> frameExtents(std::uint32_t window) const;
    /// The windows the window manager lists for task bars and window switchers.
    std::vector<std::uint32_t> clientList() const;
    /// The same windows from the bottom of the stack to its top.
    std::vector<std::uint32_t> clientStacking() const;
    /// Minimised: in the iconic state, or hidden as the window manager says.
    bool isIconic(std::uint32_t window) const;
    /// Mapped, and on screen unless covered.
    bool isViewable(std::uint32_t window) const;
    /// The names of the actions the window manager offers for the window.
    std::vector<std::string> allowedActions(std::uint32_t window) const;
    /// The window's own size limits.
    SizeHints sizeHints(std::uint32_t window) const;
    /// Whether the window gives the desktop an icon of its own (_NET_WM_ICON).
    bool hasIcon(std::uint32_t window) const;

    /// Tells the window's client to close it, as a window manager does when the user closes the
    /// window from its frame (WM_DELETE_WINDOW).
    void close(std::uint32_t window) const;
    /// Asks the window manager to maximize the window, as a task bar's maximize does.
    void requestMaximize(std::uint32_t window) const;

  private:
    std::uint32_t atom(const char* name) const;
    std::vector<std::uint32_t> cardinals(std::uint32_t window, const char* property,
                                         std::uint32_t type) const;
    void sendToRoot(std::uint32_t window, const char* type, const std::uint32_t (&data)[5]) const;

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
};

}  // namespace quorvel::test
