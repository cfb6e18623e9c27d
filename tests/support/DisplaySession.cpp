/*
 * Builds a complete temporary desktop and takes it down again. The constructor makes the directory
 * tree, then starts the bus, the X server, the window manager and, for Wayland, weston; each step
 * needs what the earlier ones set up. Every server goes through spawn, which gives it the
 * session's environment, a log file under the root and a place in children_, the list stopAll
 * walks backwards. A start function returns only when its server answers, or throws with the end
 * of that server's log. The window queries and the bottom bar act as ordinary X clients over
 * connections of their own.
 */
#include "support/DisplaySession.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "support/PrivateBus.h"
#include "support/StartupLine.h"
#include "support/TestConditions.h"

namespace quorvel::test {

namespace {

using Clock = std::chrono::steady_clock;

// On a quiet machine each server is up within a second or two.
constexpr auto kStartLimit = std::chrono::seconds(15);

// mkdtemp replaces the six X characters inside the string itself, so the returned pattern is the
// path of the new directory, which its owner alone can enter.
std::filesystem::path makeRoot() {
    // Under /tmp: the Wayland and bus sockets live below it and their paths must stay short.
    std::string pattern = "/tmp/orbenu-desk-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    return pattern;
}

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        // The last entry has no colon after it, so the search result is capped at the text's
        // length. For "/usr/bin:/bin" the pieces are 0 to 8 and 9 to 13; start then becomes 14,
        // past the size of 13, and the loop ends.
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        start = end + 1;
    }
    throw std::runtime_error(name + " is not installed (not found on PATH)");
}

// Supplies the reason in start-up errors. A log of 1000 bytes gives its last 600, a shorter one
// comes whole, and a file that cannot be opened gives an empty string.
std::string readTail(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::size_t kTail = 600;
    return text.size() > kTail ? text.substr(text.size() - kTail) : text;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    // The 0 asks the server to create the name if it is unknown, so a property nobody has set yet
    // shows up as an empty property, not as a missing atom.
    auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// Whether an EWMH window manager has announced itself on the root window and set out its
// work area.
bool windowManagerRunning(const std::string& display) {
    // xcb_connect returns an object even when it fails, so the error is asked for separately and
    // the disconnect below runs on both paths.
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    bool running = false;
    if (xcb_connection_has_error(connection) == 0) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_atom_t check = internAtom(connection, "_NET_SUPPORTING_WM_CHECK");
        auto cookie = xcb_get_property(connection, 0, screen->root, check, XCB_ATOM_WINDOW, 0, 1);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
        // The length is in bytes: one 32-bit window id makes 4, while a property that is not set
        // gives 0.
        running = reply && xcb_get_property_value_length(reply) == 4;
        std::free(reply);
        // Set late in the start: before it, a dock mapped at once may not get its edge reserved.
        const xcb_atom_t workArea = internAtom(connection, "_NET_WORKAREA");
        cookie = xcb_get_property(connection, 0, screen->root, workArea, XCB_ATOM_CARDINAL, 0, 4);
        reply = xcb_get_property_reply(connection, cookie, nullptr);
        // Four 32-bit numbers make 16 bytes. The request reads at most four, so a manager that
        // lists an area for each of several desktops passes as well.
        running = running && reply && xcb_get_property_value_length(reply) == 16;
        std::free(reply);
    }
    xcb_disconnect(connection);
    return running;
}

// Tries a real connection because the file alone proves little: it can exist before the server
// listens, and a killed compositor leaves its file behind under the name the next one uses.
bool socketAccepts(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and one byte is held back, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool accepted =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

}  // namespace

DisplaySession::DisplaySession(Kind kind, WindowManager windowManager)
    : kind_(kind), windowManager_(windowManager), root_(makeRoot()) {
    // The destructor does not run when a constructor throws, so whatever was already started is
    // taken down here before the error goes on.
    try {
        for (const char* dir : {"home", "config", "data", "cache", "state", "runtime"}) {
            std::filesystem::create_directories(root_ / dir);
        }
        // Wayland clients and the bus refuse a runtime directory others can read.
        ::chmod((root_ / "runtime").c_str(), 0700);
        bus_ = std::make_unique<PrivateBus>(root_ / "runtime" / "bus");
        startX11();
        startWindowManager();
        if (kind_ == Kind::wayland) {
            startWeston();
        }
    } catch (...) {
        stopAll();
        throw;
    }
}

DisplaySession::~DisplaySession() {
    stopAll();
}

// Works on a half-built session too: the bar and the bus may be absent and the child list may be
// short or empty.
void DisplaySession::stopAll() {
    removeBottomBar();
    // The compositor and the window manager before the X server they draw on.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        ::kill(*it, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        // The call returns 0 while the child runs, its pid once it has ended and -1 if it was
        // collected before; the last two both end the wait. Each child gets three seconds of its
        // own before it is killed.
        while (::waitpid(*it, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(*it, SIGKILL);
                ::waitpid(*it, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    children_.clear();
    x11Server_ = -1;
    compositor_ = -1;
    bus_.reset();
    // With an error code, a file that cannot be deleted does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path DisplaySession::waylandSocket() const {
    return waylandDisplay_.empty() ? std::filesystem::path() : root_ / "runtime" / waylandDisplay_;
}

std::string DisplaySession::busAddress() const {
    return PrivateBus::addressFor(root_ / "runtime" / "bus");
}

// Takes the pid out of children_ as well, so stopAll does not later signal a number that may
// belong to another process. The reference is set to -1, which makes a repeated call do nothing.
void DisplaySession::killChild(pid_t& pid) {
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    children_.erase(std::remove(children_.begin(), children_.end(), pid), children_.end());
    pid = -1;
}

void DisplaySession::killX11Server() {
    killChild(x11Server_);
}

void DisplaySession::killCompositor() {
    killChild(compositor_);
}

void DisplaySession::restartX11Server() {
    // The compositor is a client of the X server, so it goes first. In an X11 session its pid is
    // -1 and the call returns at once.
    killChild(compositor_);
    killChild(x11Server_);
    // The window manager ended with its server; what is left of it is collected here.
    children_.erase(
        std::remove_if(children_.begin(), children_.end(),
                       [](pid_t child) { return ::waitpid(child, nullptr, WNOHANG) == child; }),
        children_.end());
    // An empty display name makes spawn start Xvfb without the session's variables, which would
    // otherwise still name the display that is gone.
    x11Display_.clear();
    startX11();
    startWindowManager();
    if (kind_ == Kind::wayland) {
        startWeston();
    }
}

// startWeston sets the same socket name each time, so paths handed out earlier lead to the new
// compositor.
void DisplaySession::restartCompositor() {
    killChild(compositor_);
    startWeston();
}

std::vector<std::pair<std::string, std::string>> DisplaySession::environment() const {
    std::vector<std::pair<std::string, std::string>> env = {
        {"DISPLAY", x11Display_},
        {"DBUS_SESSION_BUS_ADDRESS", busAddress()},
        {"HOME", (root_ / "home").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_CACHE_HOME", (root_ / "cache").string()},
        {"XDG_STATE_HOME", (root_ / "state").string()},
        {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
    };
    // DISPLAY is part of the list for both kinds; QT_QPA_PLATFORM is what steers a Qt client to
    // one or the other.
    if (kind_ == Kind::wayland) {
        env.emplace_back("WAYLAND_DISPLAY", waylandDisplay_);
        env.emplace_back("QT_QPA_PLATFORM", "wayland");
        env.emplace_back("XDG_SESSION_TYPE", "wayland");
    } else {
        env.emplace_back("QT_QPA_PLATFORM", "xcb");
        env.emplace_back("XDG_SESSION_TYPE", "x11");
    }
    return env;
}

void DisplaySession::applyEnvironment() const {
    for (const auto& [name, value] : environment()) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

pid_t DisplaySession::spawn(const std::vector<std::string>& args, const std::string& logName,
                            int keepFd) {
    // The session's own values replace the inherited ones of the same name; the servers
    // started before the X server knows its number get only the inherited environment.
    std::vector<std::string> envText;
    const auto own = x11Display_.empty() ? decltype(environment()){} : environment();
    for (const auto& [name, value] : own) {
        envText.push_back(name + "=" + value);
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // Cuts "HOME=/root" down to "HOME". An entry without an equals sign counts as a name in
        // full.
        const std::string name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(own.begin(), own.end(),
                                          [&](const auto& pair) { return pair.first == name; });
        // An inherited entry is dropped when the session has its own, because a lookup in a list
        // with duplicates could find the old value.
        if (!replaced) {
            envText.push_back(text);
        }
    }
    std::vector<char*> argv;
    // execve wants writable strings, hence the copy. All of this is ready before the fork, since
    // the child must not allocate.
    std::vector<std::string> argsCopy = args;
    for (auto& arg : argsCopy) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : envText) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    // A restarted server begins with an empty log, so an error message does not quote its
    // predecessor. The descriptor itself closes on exec; the two copies made in the child stay
    // open.
    const int log =
        ::open((root_ / logName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) {
        throw std::system_error(errno, std::generic_category(), "open log");
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        // close may change errno, so the fork's error is saved first.
        const int error = errno;
        ::close(log);
        throw std::system_error(error, std::generic_category(), "fork");
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec; no server outlives the test.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Catches a parent that died before prctl took effect, for which no death signal would
        // come.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        // The descriptor keeps its number and only loses close-on-exec, so the number that
        // startX11 wrote into the arguments is valid in the new program.
        if (keepFd >= 0) {
            ::fcntl(keepFd, F_SETFD, 0);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(log);
    // From here stopAll ends the process, even if the caller throws while waiting for it to get
    // ready.
    children_.push_back(pid);
    return pid;
}

void DisplaySession::startX11() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    // Until the server runs, a failure such as a missing Xvfb has to close both pipe ends;
    // afterwards just the read end is left to close.
    pid_t server = -1;
    try {
        server = spawn({findProgram("Xvfb"), "-displayfd", std::to_string(fds[1]), "-screen", "0",
                        "1280x800x24", "-nolisten", "tcp", "-noreset"},
                       "xvfb.log", fds[1]);
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    // The write end is closed in this process by now, so the server holds the last one and its
    // exit shows as the end of the pipe.
    x11Server_ = server;
    try {
        // The display number Xvfb writes to the -displayfd pipe once it accepts clients.
        x11Display_ =
            ":" + readStartupLine(fds[0], scaled(kStartLimit),
                                  {.late = "Xvfb did not report its display number in time",
                                   .closed = "Xvfb ended before reporting its display number",
                                   .ended = "Xvfb ended at start"},
                                  server);
    } catch (const std::exception& error) {
        ::close(fds[0]);
        // The log is read now because the constructor's cleanup deletes the directory it lies in.
        throw std::runtime_error(std::string(error.what()) + ": " + readTail(root_ / "xvfb.log"));
    }
    ::close(fds[0]);
}

void DisplaySession::startWindowManager() {
    // The configuration directory is the session's own and empty: each window manager runs
    // on its defaults, whatever the machine's settings say.
    const std::string name = windowManager_ == WindowManager::openbox ? "openbox" : "xfwm4";
    const std::vector<std::string> args =
        windowManager_ == WindowManager::openbox
            ? std::vector<std::string>{findProgram(name), "--sm-disable"}
            : std::vector<std::string>{findProgram(name), "--compositor=off",
                                       "--sm-client-disable"};
    const pid_t wm = spawn(args, name + ".log");
    const auto deadline = Clock::now() + scaled(kStartLimit);
    // Asks the X server every 20 ms instead of trusting that a running process is ready; a manager
    // that exits or runs out of time ends the wait with an error.
    while (!windowManagerRunning(x11Display_)) {
        if (::waitpid(wm, nullptr, WNOHANG) == wm || Clock::now() > deadline) {
            throw std::runtime_error(name + " did not start: " + readTail(root_ / (name + ".log")));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void DisplaySession::startWeston() {
    // A fixed name does not clash between sessions, as each has its own runtime directory.
    waylandDisplay_ = "wayland-orbenu";
    const pid_t compositor =
        spawn({findProgram("weston"), "--backend=x11-backend.so", "--socket=" + waylandDisplay_,
               "--width=1280", "--height=800", "--idle-time=0", "--no-config"},
              "weston.log");
    // Stored before the wait, so the pid is known even if the compositor never accepts a
    // connection.
    compositor_ = compositor;
    const auto socket = root_ / "runtime" / waylandDisplay_;
    const auto deadline = Clock::now() + scaled(kStartLimit);
    while (!socketAccepts(socket)) {
        if (::waitpid(compositor, nullptr, WNOHANG) == compositor || Clock::now() > deadline) {
            throw std::runtime_error("weston did not start: " + readTail(root_ / "weston.log"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<DisplaySession::Geometry> DisplaySession::x11WindowGeometry(
    std::uint32_t window) const {
    xcb_connection_t* connection = xcb_connect(x11Display_.c_str(), nullptr);
    std::optional<Geometry> result;
    if (xcb_connection_has_error(connection) == 0) {
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
        // There is no reply for a window that does not exist, and the result stays empty.
        if (geometry) {
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
            // A window's own coordinates count from its parent, which is often the manager's
            // frame. Translating its corner 0,0 to the root gives the place on screen: a frame at
            // 100,50 that holds the window at 1,20 yields 101,70.
            xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
                connection, xcb_translate_coordinates(connection, window, screen->root, 0, 0),
                nullptr);
            result = Geometry{.x = origin ? origin->dst_x : 0,
                              .y = origin ? origin->dst_y : 0,
                              .width = geometry->width,
                              .height = geometry->height};
            std::free(origin);
            std::free(geometry);
        }
    }
    xcb_disconnect(connection);
    return result;
}

std::optional<DisplaySession::Image> DisplaySession::x11WindowImage(std::uint32_t window) const {
    // The image request has to name a size that fits the window, so the geometry is fetched first;
    // without one there is nothing to ask for.
    const auto geometry = x11WindowGeometry(window);
    if (!geometry) {
        return std::nullopt;
    }
    xcb_connection_t* connection = xcb_connect(x11Display_.c_str(), nullptr);
    std::optional<Image> result;
    if (xcb_connection_has_error(connection) == 0) {
        xcb_get_image_reply_t* reply =
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                              static_cast<uint16_t>(geometry->width),
                                              static_cast<uint16_t>(geometry->height), ~0u),
                                nullptr);
        // Used as a check on the reply: a window of 200 by 100 has 20000 pixels and must deliver
        // 80000 bytes, or the result stays empty.
        const auto count =
            static_cast<std::size_t>(geometry->width) * static_cast<std::size_t>(geometry->height);
        // Xvfb's 24-bit screen stores each pixel in 32 bits, little-endian BGRX.
        if (reply && reply->depth == 24 &&
            static_cast<std::size_t>(xcb_get_image_data_length(reply)) == count * 4) {
            Image image{.width = geometry->width, .height = geometry->height, .pixels = {}};
            image.pixels.resize(count);
            // On a little-endian machine the bytes 30 20 10 00 (hex) read as 0x00102030, so the
            // copy needs no conversion.
            std::memcpy(image.pixels.data(), xcb_get_image_data(reply), count * 4);
            result = std::move(image);
        }
        std::free(reply);
    }
    xcb_disconnect(connection);
    return result;
}

void DisplaySession::addBottomBar(int height) {
    // There is one bar at a time; a second call replaces the first, even with the same height.
    removeBottomBar();
    barConnection_ = xcb_connect(x11Display_.c_str(), nullptr);
    // The failed connection object stays in barConnection_, and removeBottomBar releases it on the
    // next call or at the end of the session.
    if (xcb_connection_has_error(barConnection_) != 0) {
        throw std::runtime_error("cannot connect to " + x11Display_);
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(barConnection_)).data;
    const int width = screen->width_in_pixels;
    const xcb_window_t bar = xcb_generate_id(barConnection_);
    const uint32_t background = screen->black_pixel;
    xcb_create_window(barConnection_, XCB_COPY_FROM_PARENT, bar, screen->root, 0,
                      static_cast<int16_t>(screen->height_in_pixels - height),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      &background);
    const xcb_atom_t dock = internAtom(barConnection_, "_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(barConnection_, XCB_PROP_MODE_REPLACE, bar,
                        internAtom(barConnection_, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &dock);
    // left, right, top, bottom, then the start and end of each edge's span.
    const uint32_t strut[12] = {0, 0, 0, static_cast<uint32_t>(height),   0, 0, 0, 0,
                                0, 0, 0, static_cast<uint32_t>(width - 1)};
    // For a bar of 40 pixels on a screen 1280 wide, the fourth value is 40 and the last is 1279,
    // the final column covered. The window itself then starts at row 760 of 800.
    xcb_change_property(barConnection_, XCB_PROP_MODE_REPLACE, bar,
                        internAtom(barConnection_, "_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32,
                        12, strut);
    // The older property holds just the four edge widths, which are the first four numbers of the
    // same array.
    xcb_change_property(barConnection_, XCB_PROP_MODE_REPLACE, bar,
                        internAtom(barConnection_, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4,
                        strut);
    // Mapped after its type and reserved edge are set, so the window manager finds both when it
    // first handles the window.
    xcb_map_window(barConnection_, bar);
    // Requests wait in a local buffer, and nothing here reads a reply after the last ones; without
    // the flush the bar might not appear.
    xcb_flush(barConnection_);
}

// Closing the connection is what removes the window. The reset to null makes repeated calls
// harmless, as from addBottomBar and stopAll.
void DisplaySession::removeBottomBar() {
    if (barConnection_ != nullptr) {
        xcb_disconnect(barConnection_);
        barConnection_ = nullptr;
    }
}

}  // namespace quorvel::test
