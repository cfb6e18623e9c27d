/*
 * Opens its own xcb connection and reads what the server and window manager publish as window
 * properties, mostly through one helper that turns a 32-bit property into a list of numbers. Names
 * become atoms through a server request on each use. A failed request gives no reply, which the
 * readers turn into an empty or false result instead of an exception. Requests to close or
 * maximize a window go out as client messages and are not confirmed, so a caller has to watch the
 * window for the effect.
 */
#include "support/X11Probe.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace quorvel::test {

namespace {

// xcb allocates replies with malloc and leaves them to the caller, so they are released with free
// rather than delete.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* value) {
    return Reply<T>(value, &std::free);
}

// WM_STATE's iconic state, and the flags of the minimum and maximum sizes in WM_NORMAL_HINTS.
constexpr std::uint32_t kIconicState = 3;
constexpr std::uint32_t kMinSizeFlag = 1U << 4;
constexpr std::uint32_t kMaxSizeFlag = 1U << 5;
// What a request from a pager or task bar says of its source (EWMH).
constexpr std::uint32_t kPagerSource = 2;

}  // namespace

X11Probe::X11Probe(const std::string& display) {
    int screen = 0;
    connection_ = xcb_connect(display.c_str(), &screen);
    if (xcb_connection_has_error(connection_) != 0) {
        // A connection in error still has to be disconnected, and the destructor does not run when
        // the constructor throws.
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to " + display);
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // xcb_connect reports the screen number that the display name asks for; the iterator starts at
    // screen 0 and is moved on to it. For ":1.0" the loop does not run.
    for (int i = 0; i < screen; ++i) {
        xcb_screen_next(&screens);
    }
    root_ = screens.data->root;
}

X11Probe::~X11Probe() {
    // The X server drops a connection it finds closed without reading what is still queued on
    // it, so a message just sent would be lost on a busy server. A round trip first makes sure
    // the server has handled every request.
    auto settled =
        reply(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    xcb_disconnect(connection_);
}

std::uint32_t X11Probe::atom(const char* name) const {
    auto answer = reply(xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return answer ? answer->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

std::vector<std::uint32_t> X11Probe::cardinals(std::uint32_t window, const char* property,
                                               std::uint32_t type) const {
    auto answer = reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, atom(property), type, 0, 1024),
        nullptr));
    // A property that is not set has format 0 and ends here. One of another type than asked for
    // comes back without a value, so it gives an empty list too.
    if (!answer || answer->format != 32) {
        return {};
    }
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(answer.get()));
    // The length is in bytes: 16 bytes make 4 values.
    return {values, values + xcb_get_property_value_length(answer.get()) / 4};
}

std::optional<X11Probe::Rect> X11Probe::workArea() const {
    const auto values = cardinals(root_, "_NET_WORKAREA", XCB_ATOM_CARDINAL);
    // The property holds four values for each desktop, so more than four is normal and the first
    // four belong to the first desktop.
    if (values.size() < 4) {
        return std::nullopt;
    }
    return Rect{.x = static_cast<int>(values[0]),
                .y = static_cast<int>(values[1]),
                .width = static_cast<int>(values[2]),
                .height = static_cast<int>(values[3])};
}

std::optional<X11Probe::Extents> X11Probe::frameExtents(std::uint32_t window) const {
    const auto values = cardinals(window, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
    if (values.size() < 4) {
        return std::nullopt;
    }
    // The property's order is left, right, top, bottom.
    return Extents{.left = static_cast<int>(values[0]),
                   .right = static_cast<int>(values[1]),
                   .top = static_cast<int>(values[2]),
                   .bottom = static_cast<int>(values[3])};
}

std::vector<std::uint32_t> X11Probe::clientList() const {
    return cardinals(root_, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
}

std::vector<std::uint32_t> X11Probe::clientStacking() const {
    return cardinals(root_, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
}

bool X11Probe::isIconic(std::uint32_t window) const {
    // The type of WM_STATE is an atom of the same name, not one of the predefined types, so it has
    // to be looked up as well.
    const auto state = cardinals(window, "WM_STATE", atom("WM_STATE"));
    const auto netState = cardinals(window, "_NET_WM_STATE", XCB_ATOM_ATOM);
    const std::uint32_t hidden = atom("_NET_WM_STATE_HIDDEN");
    return (!state.empty() && state.front() == kIconicState) ||
           std::find(netState.begin(), netState.end(), hidden) != netState.end();
}

bool X11Probe::isViewable(std::uint32_t window) const {
    auto answer = reply(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    // Viewable means that the window and its ancestors are mapped, so a window inside an unmapped
    // frame does not count.
    return answer && answer->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::vector<std::string> X11Probe::allowedActions(std::uint32_t window) const {
    std::vector<std::string> names;
    for (const std::uint32_t action : cardinals(window, "_NET_WM_ALLOWED_ACTIONS", XCB_ATOM_ATOM)) {
        auto answer = reply(
            xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, action), nullptr));
        if (answer) {
            // The name in the reply has no terminating zero, so its length must be passed along.
            names.emplace_back(
                xcb_get_atom_name_name(answer.get()),
                static_cast<std::size_t>(xcb_get_atom_name_name_length(answer.get())));
        }
    }
    return names;
}

X11Probe::SizeHints X11Probe::sizeHints(std::uint32_t window) const {
    // flags, x, y, width, height, then the minimum and maximum sizes.
    const auto values = cardinals(window, "WM_NORMAL_HINTS", XCB_ATOM_WM_SIZE_HINTS);
    SizeHints hints;
    // The maximum height is the ninth value, at index 8, so a shorter property gives no limits at
    // all.
    if (values.size() < 9) {
        return hints;
    }
    // The sizes are present in the property even when unset; only the flag tells whether they mean
    // anything.
    if (values[0] & kMinSizeFlag) {
        hints.minimum = {static_cast<int>(values[5]), static_cast<int>(values[6])};
    }
    if (values[0] & kMaxSizeFlag) {
        hints.maximum = {static_cast<int>(values[7]), static_cast<int>(values[8])};
    }
    return hints;
}

bool X11Probe::hasIcon(std::uint32_t window) const {
    // Width, height, then the pixels of each image.
    return cardinals(window, "_NET_WM_ICON", XCB_ATOM_CARDINAL).size() > 2;
}

void X11Probe::sendToRoot(std::uint32_t window, const char* type,
                          const std::uint32_t (&data)[5]) const {
    // The event names the window it is about but is sent to the root, where the window manager
    // listens. The two substructure masks select the clients that asked for such events there.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(type);
    std::copy(std::begin(data), std::end(data), message.data.data32);
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // xcb queues requests, so without the flush the message could wait until a later call.
    xcb_flush(connection_);
}

void X11Probe::close(std::uint32_t window) const {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // Goes to the window itself, not the root. With an empty event mask the server delivers it to
    // the client that created the window.
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
}

void X11Probe::requestMaximize(std::uint32_t window) const {
    constexpr std::uint32_t kAdd = 1;
    sendToRoot(window, "_NET_WM_STATE",
               {kAdd, atom("_NET_WM_STATE_MAXIMIZED_VERT"), atom("_NET_WM_STATE_MAXIMIZED_HORZ"),
                kPagerSource, 0});
}

}  // namespace quorvel::test
