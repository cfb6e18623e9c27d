/*
 * Keeps track of which window owns the system tray selection of one X screen, and signals when an
 * owner appears or goes. Setup finds the screen, interns two atoms, asks the root window for
 * structure events and reads the current owner. From then on the native event filter picks out
 * tray announcements and the end of the owner's window, and both lead to the same re-read. That
 * re-read is the one place where the stored owner changes.
 */
#include "app/linux/XEmbedTrayWatcher.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <string>

namespace quorvel {

namespace {

// Waits for the server's reply. The 0 lets the server create an atom that nobody has used yet, so
// the selection can be named before any tray has started; a failed request gives XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

void addEventMask(xcb_connection_t* connection, xcb_window_t window, std::uint32_t mask) {
    // The mask is this client's own for the window: Qt's selection on the root window is kept.
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr);
    // The window may already be gone; `refresh` notices that by reading the owner again
    // afterwards.
    if (!attributes) {
        return;
    }
    const std::uint32_t wanted = attributes->your_event_mask | mask;
    std::free(attributes);
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &wanted);
}

xcb_window_t selectionOwner(xcb_connection_t* connection, xcb_atom_t selection) {
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    return owner;
}

}  // namespace

std::unique_ptr<XEmbedTrayWatcher> XEmbedTrayWatcher::create(QObject* parent) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        return nullptr;
    }
    // The tray of the screen Qt connected to, as DISPLAY names it.
    int screenNumber = 0;
    char* host = nullptr;
    int display = 0;
    // Returns 0 when the name cannot be parsed, and screen 0 is then assumed. A DISPLAY of ":0.1"
    // gives screen 1, hence the selection "_NET_SYSTEM_TRAY_S1".
    if (xcb_parse_display(nullptr, &host, &display, &screenNumber) == 0) {
        screenNumber = 0;
    }
    std::free(host);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        return nullptr;
    }
    const xcb_atom_t selection =
        internAtom(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
    const xcb_atom_t manager = internAtom(connection, "MANAGER");
    if (selection == XCB_ATOM_NONE || manager == XCB_ATOM_NONE) {
        return nullptr;
    }
    // The constructor is private, which rules out `std::make_unique`.
    return std::unique_ptr<XEmbedTrayWatcher>(
        new XEmbedTrayWatcher(connection, screens.data->root, selection, manager, parent));
}

XEmbedTrayWatcher::XEmbedTrayWatcher(xcb_connection_t* connection, std::uint32_t root,
                                     std::uint32_t selection, std::uint32_t manager,
                                     QObject* parent)
    : QObject(parent),
      connection_(connection),
      root_(root),
      selection_(selection),
      manager_(manager) {
    // A starting tray announces itself with a client message to the root window, sent to the
    // clients that follow the root's structure.
    addEventMask(connection_, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    QCoreApplication::instance()->installNativeEventFilter(this);
    // Read only after the root's events are selected: a tray starting in between is either found
    // here or announced by message.
    refresh();
}

XEmbedTrayWatcher::~XEmbedTrayWatcher() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeNativeEventFilter(this);
    }
}

void XEmbedTrayWatcher::refresh() {
    const bool had = owner_ != 0;
    xcb_window_t owner = selectionOwner(connection_, selection_);
    // With no owner stored and window 5 found, 5 is stored and followed, and a second read of 5
    // ends the loop. Had 7 taken over meanwhile, it goes round again for 7; had 5 just ended, the
    // read gives none.
    while (owner != XCB_WINDOW_NONE && owner != owner_) {
        owner_ = owner;
        addEventMask(connection_, owner, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        // The tray may have ended before its window's end was followed: look once more.
        owner = selectionOwner(connection_, selection_);
    }
    owner_ = owner;
    xcb_flush(connection_);
    // One tray directly replacing another changes `owner_` without a signal, as only presence
    // counts.
    if (had != (owner_ != 0)) {
        emit trayChanged(owner_ != 0);
    }
}

bool XEmbedTrayWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, as the tray's announcement is: 161 becomes
    // 33, XCB_CLIENT_MESSAGE.
    switch (event->response_type & 0x7f) {
        case XCB_CLIENT_MESSAGE: {
            const auto* client = static_cast<const xcb_client_message_event_t*>(message);
            // Managers of other selections announce themselves the same way; the second data word
            // names the selection taken.
            if (client->type == manager_ && client->format == 32 &&
                client->data.data32[1] == selection_) {
                refresh();
            }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
            if (owner_ != 0 && destroyed->window == owner_) {
                refresh();
            }
            break;
        }
        default:
            break;
    }
    // Qt's own handling of the event goes on.
    return false;
}

}  // namespace quorvel
