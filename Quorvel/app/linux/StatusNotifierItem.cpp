/*
 * Puts a tray icon on the session bus as a StatusNotifierItem and keeps the watcher told of it.
 * show() connects, adds the object and its menu, and asks for a bus name; callbacks do the rest,
 * registering the item once the name is granted and again whenever the watcher's name gets a new
 * owner. Setters store their values with or without a bus and pass changes on when there is one;
 * hosts read them through getProperty(). Clicks come in through onClick() and leave as queued Qt
 * signals.
 */
#include "app/linux/StatusNotifierItem.h"

#include <unistd.h>

#include <QMetaObject>
#include <QtEndian>
#include <cstring>

#include "app/linux/MainLoopBus.h"
#include "app/linux/TrayAvailabilityMonitor.h"

namespace quorvel {

namespace {

using Watcher = TrayAvailabilityMonitor;
/// The watcher's name changing hands (`Watcher::kWatcherService`).
constexpr const char* kWatcherOwnerRule =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.kde.StatusNotifierWatcher'";

/// Items of one process are told apart by a running number in their bus names.
int nextInstance() {
    // Counts without a lock, so calls must stay on one thread. A number is not given out twice,
    // even when the show() that took it fails.
    static int instances = 0;
    return ++instances;
}

// Writes an array of structs of width, height and bytes. After a failed call r stays negative and
// the remaining steps are skipped, so the caller gets the first error. An empty span gives a valid
// empty array, which is how the item says it has no such picture.
int appendPixmaps(sd_bus_message* reply, std::span<const StatusNotifierItem::Pixmap> pixmaps) {
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (const StatusNotifierItem::Pixmap& pixmap : pixmaps) {
        if (r >= 0)
            r = sd_bus_message_open_container(reply, 'r', "iiay");
        if (r >= 0)
            r = sd_bus_message_append(reply, "ii", pixmap.width, pixmap.height);
        if (r >= 0)
            r = sd_bus_message_append_array(reply, 'y', pixmap.bytes.data(), pixmap.bytes.size());
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(QString id, QString title,
                                       std::optional<std::string> busAddress, QObject* parent)
    : QObject(parent),
      id_(std::move(id)),
      title_(std::move(title)),
      busAddress_(std::move(busAddress)) {}

StatusNotifierItem::~StatusNotifierItem() {
    // The slots go before the bus they belong to; closing the bus gives the name up, and the
    // watcher drops the item.
    registration_.reset();
    nameRequest_.reset();
    watcherMatch_.reset();
    itemSlot_.reset();
    menu_.reset();
    bus_.reset();
}

bool StatusNotifierItem::show(std::string* error) {
    // Static because sd-bus keeps pointing at the table while the object is registered. The const
    // flag tells clients that a value stays the same for the object's lifetime, so a property that
    // starts to change must lose it.
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Category", "s", &StatusNotifierItem::getProperty, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Id", "s", &StatusNotifierItem::getProperty, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Title", "s", &StatusNotifierItem::getProperty, 0, 0),
        SD_BUS_PROPERTY("Status", "s", &StatusNotifierItem::getProperty, 0, 0),
        SD_BUS_PROPERTY("WindowId", "i", &StatusNotifierItem::getProperty, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconThemePath", "s", &StatusNotifierItem::getProperty, 0, 0),
        SD_BUS_PROPERTY("IconName", "s", &StatusNotifierItem::getProperty, 0, 0),
        SD_BUS_PROPERTY("IconPixmap", "a(iiay)", &StatusNotifierItem::getProperty, 0, 0),
        SD_BUS_PROPERTY("OverlayIconName", "s", &StatusNotifierItem::getProperty, 0, 0),
        SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", &StatusNotifierItem::getProperty, 0, 0),
        SD_BUS_PROPERTY("AttentionIconName", "s", &StatusNotifierItem::getProperty, 0, 0),
        SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", &StatusNotifierItem::getProperty, 0, 0),
        SD_BUS_PROPERTY("AttentionMovieName", "s", &StatusNotifierItem::getProperty, 0, 0),
        SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", &StatusNotifierItem::getProperty, 0, 0),
        SD_BUS_PROPERTY("ItemIsMenu", "b", &StatusNotifierItem::getProperty, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Menu", "o", &StatusNotifierItem::getProperty, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("ContextMenu", "ii", "", &StatusNotifierItem::onClick, 0),
        SD_BUS_METHOD("Activate", "ii", "", &StatusNotifierItem::onClick, 0),
        SD_BUS_METHOD("SecondaryActivate", "ii", "", &StatusNotifierItem::onIgnoredCall, 0),
        SD_BUS_METHOD("Scroll", "is", "", &StatusNotifierItem::onIgnoredCall, 0),
        SD_BUS_SIGNAL("NewTitle", "", 0),
        SD_BUS_SIGNAL("NewIcon", "", 0),
        SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
        SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
        SD_BUS_SIGNAL("NewToolTip", "", 0),
        SD_BUS_SIGNAL("NewStatus", "s", 0),
        SD_BUS_VTABLE_END,
    };
    // A failed show() leaves bus_ null, so a bus here means the item was already set up, and a
    // repeated call must not add the object a second time.
    if (bus_) {
        return true;
    }
    bus_ = MainLoopBus::connect(busAddress_, error);
    if (!bus_) {
        return false;
    }
    sd_bus* bus = bus_->bus();
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_add_object_vtable(bus, &slot, kItemPath, kItemInterface, kVtable, this);
    // Owns the registration: releasing the slot takes the object off the bus. If the call failed,
    // slot is still null and r carries the error down to the cleanup.
    itemSlot_.reset(slot);
    menu_ = std::make_unique<DBusMenuExport>(bus, [this](int index) {
        // A bus handler must not destroy the bus it runs on, so the signal waits for the event
        // loop, where a slot may delete this item. With the item as context, a call still queued
        // is dropped when it goes.
        QMetaObject::invokeMethod(
            this, [this, index] { emit menuEntryTriggered(index); }, Qt::QueuedConnection);
    });
    if (r >= 0)
        r = menu_->start(kMenuPath);
    if (r >= 0) {
        // Entries set before show() were only stored and reach the exported menu here.
        menu_->setEntries(menuEntries_);
        // A watcher that starts (or starts anew) later is told of the item then.
        slot = nullptr;
        // Asked for before the bus name, and so before the first registration: a watcher that
        // appears in between is noticed.
        r = sd_bus_add_match_async(bus, &slot, kWatcherOwnerRule,
                                   &StatusNotifierItem::onWatcherOwnerChanged, nullptr, this);
        watcherMatch_.reset(slot);
    }
    if (r >= 0) {
        // Process id and running number make the name unique on the bus: process 4711 asks for
        // org.kde.StatusNotifierItem-4711-1 for its first item and ends the next one in -2.
        requestedName_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                         std::to_string(nextInstance());
        slot = nullptr;
        r = sd_bus_request_name_async(bus, &slot, requestedName_.c_str(), 0,
                                      &StatusNotifierItem::onNameAcquired, this);
        nameRequest_.reset(slot);
    }
    if (r < 0) {
        if (error) {
            *error = sdbus::describeError(r);
        }
        // Everything tied to the bus goes before the bus itself. bus_ must end up null, or the
        // next show() would take this failed try for an item already shown.
        menu_.reset();
        itemSlot_.reset();
        watcherMatch_.reset();
        bus_.reset();
        return false;
    }
    // The requests above may still sit in the bus's queue; this has the write notifier send them
    // on when the socket takes more.
    bus_->rearm();
    return true;
}

// Paints nothing yet. Dropping pixmaps_ makes the next read of IconPixmap call the painter, so
// whatever the painter refers to must stay valid until another one replaces it or the item goes.
void StatusNotifierItem::setIcon(IconPainter paint, std::span<const int> sides) {
    paintIcon_ = std::move(paint);
    // Copied, because the sides are needed at that later read, when the caller's span may be gone.
    iconSides_.assign(sides.begin(), sides.end());
    pixmaps_.reset();
    emitSignal("NewIcon");
}

void StatusNotifierItem::setToolTip(const QString& title) {
    if (title == toolTip_) {
        return;
    }
    toolTip_ = title;
    emitSignal("NewToolTip");
}

void StatusNotifierItem::setMenu(std::vector<MenuEntry> entries) {
    // A copy stays here for a later show(), while the original can be moved into a menu that
    // already exists.
    menuEntries_ = entries;
    if (menu_) {
        menu_->setEntries(std::move(entries));
        bus_->rearm();
    }
}

// Does nothing before show() or after the connection has ended; the value is stored by then and is
// there for a later read. The signal goes out without arguments, which fits the signals declared
// with an empty signature but not NewStatus, which carries a string.
void StatusNotifierItem::emitSignal(const char* member) {
    if (!bus_ || !bus_->isConnected()) {
        return;
    }
    sd_bus_emit_signal(bus_->bus(), kItemPath, kItemInterface, member, "");
    bus_->rearm();
}

// Gives the pixels as 32-bit ARGB in big-endian order, alpha byte first, whatever the machine's
// own order: the pixel 0x80FF0000 becomes the bytes 80 FF 00 00.
std::vector<std::uint8_t> StatusNotifierItem::pixmapBytes(QImage image) {
    // Qt unpremultiplies an image that is the caller's alone in place, without a copy; its
    // rounding of half-transparent pixels is its own, so that is left to it.
    image.convertTo(QImage::Format_ARGB32);
    const auto width = static_cast<std::size_t>(image.width());
    std::vector<std::uint8_t> bytes(width * static_cast<std::size_t>(image.height()) * 4U);
    for (int y = 0; y < image.height(); ++y) {
        // Going row by row packs the output without gaps whatever the image's own row length in
        // memory. In an image 22 pixels wide, row 2 starts at byte 2 * 22 * 4 = 176.
        qToBigEndian<quint32>(image.constScanLine(y), static_cast<qsizetype>(width),
                              bytes.data() + static_cast<std::size_t>(y) * width * 4U);
    }
    return bytes;
}

// Paints on the first read and keeps the result until setIcon(). An empty optional means not
// painted yet, an empty list means painted with no usable image, so a missing painter is not tried
// again on each read. The reference holds only until the next setIcon().
const std::vector<StatusNotifierItem::Pixmap>& StatusNotifierItem::iconPixmaps() {
    if (!pixmaps_) {
        pixmaps_.emplace();
        for (const int side : iconSides_) {
            const QImage image = paintIcon_ ? paintIcon_(side) : QImage();
            if (!image.isNull()) {
                // The size is taken from the image, not from the side asked for, so it matches the
                // bytes even when the painter returns another size.
                pixmaps_->push_back({.width = image.width(),
                                     .height = image.height(),
                                     .bytes = pixmapBytes(image)});
            }
        }
    }
    return *pixmaps_;
}

// Called when the bus name is granted and when the watcher gets a new owner, in whichever order
// these come. Before the grant serviceName_ is empty and the call does nothing; onNameAcquired()
// then makes up for it.
void StatusNotifierItem::registerWithWatcher() {
    if (!bus_ || serviceName_.isEmpty()) {
        return;
    }
    registered_ = false;
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_call_method_async(
        bus_->bus(), &slot, Watcher::kWatcherService, Watcher::kWatcherPath,
        Watcher::kWatcherInterface, "RegisterStatusNotifierItem", &StatusNotifierItem::onRegistered,
        this, "s", requestedName_.c_str());
    // Replacing the slot drops a registration still under way, so a late answer to the earlier
    // call cannot set registered_ for the new one.
    registration_.reset(slot);
    if (r >= 0) {
        bus_->rearm();
    }
}

int StatusNotifierItem::onNameAcquired(sd_bus_message* reply, void* userdata,
                                       sd_bus_error* /*error*/) {
    auto* self = static_cast<StatusNotifierItem*>(userdata);
    self->nameRequest_.reset();
    // If the name is refused, serviceName_ stays empty and registerWithWatcher() keeps returning
    // early, so no watcher hears of the item.
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        return 0;
    }
    self->serviceName_ = QString::fromStdString(self->requestedName_);
    self->registerWithWatcher();
    return 0;
}

int StatusNotifierItem::onRegistered(sd_bus_message* reply, void* userdata,
                                     sd_bus_error* /*error*/) {
    auto* self = static_cast<StatusNotifierItem*>(userdata);
    // No watcher yet is no fault: one that starts later is told when it appears.
    self->registered_ = !sd_bus_message_is_method_error(reply, nullptr);
    self->registration_.reset();
    return 0;
}

int StatusNotifierItem::onWatcherOwnerChanged(sd_bus_message* signal, void* userdata,
                                              sd_bus_error* /*error*/) {
    auto* self = static_cast<StatusNotifierItem*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) < 0) {
        return 0;
    }
    // An empty new owner means the watcher has left. Any other value is a watcher that has just
    // taken the name, for the first time or from another, and does not know the item yet.
    if (newOwner && *newOwner) {
        self->registerWithWatcher();
    } else {
        self->registered_ = false;
    }
    return 0;
}

// Answers all properties in the table, picked by name. Each branch must append exactly the type
// the table declares. A name without a branch falls through to the empty string at the end, which
// is right only for type "s", so a new property of another type needs its own branch.
int StatusNotifierItem::getProperty(sd_bus* /*bus*/, const char* /*path*/,
                                    const char* /*interface*/, const char* property,
                                    sd_bus_message* reply, void* userdata,
                                    sd_bus_error* /*error*/) {
    auto* self = static_cast<StatusNotifierItem*>(userdata);
    const auto is = [property](const char* name) { return std::strcmp(property, name) == 0; };
    if (is("Category")) {
        return sd_bus_message_append(reply, "s", "ApplicationStatus");
    }
    if (is("Id")) {
        return sd_bus_message_append(reply, "s", self->id_.toUtf8().constData());
    }
    if (is("Title")) {
        return sd_bus_message_append(reply, "s", self->title_.toUtf8().constData());
    }
    if (is("Status")) {
        return sd_bus_message_append(reply, "s", "Active");
    }
    if (is("WindowId")) {
        return sd_bus_message_append(reply, "i", 0);
    }
    if (is("IconPixmap")) {
        // The first read after setIcon() runs the painter here, inside the bus's dispatch on the
        // main loop, so a slow painter holds up both.
        return appendPixmaps(reply, self->iconPixmaps());
    }
    if (is("OverlayIconPixmap") || is("AttentionIconPixmap")) {
        return appendPixmaps(reply, {});
    }
    if (is("ToolTip")) {
        // The fields must follow the declared order: icon name, icon pictures, title, text. Only
        // the title is filled; the others still have to be written, as empty values, for the
        // struct to be complete.
        int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
        if (r >= 0)
            r = sd_bus_message_append(reply, "s", "");
        if (r >= 0)
            r = appendPixmaps(reply, {});
        if (r >= 0) {
            r = sd_bus_message_append(reply, "ss", self->toolTip_.toUtf8().constData(), "");
        }
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
        return r;
    }
    if (is("ItemIsMenu")) {
        return sd_bus_message_append(reply, "b", 0);
    }
    if (is("Menu")) {
        return sd_bus_message_append(reply, "o", kMenuPath);
    }
    // The theme path and the icon, overlay, attention and movie names: none.
    return sd_bus_message_append(reply, "s", "");
}

// Serves both Activate and ContextMenu, which take the same two coordinates; the member name of
// the call tells them apart.
int StatusNotifierItem::onClick(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<StatusNotifierItem*>(userdata);
    std::int32_t x = 0;
    std::int32_t y = 0;
    const int r = sd_bus_message_read(call, "ii", &x, &y);
    if (r < 0) {
        // A negative result makes sd-bus answer the caller with an error, and no signal is
        // emitted.
        return r;
    }
    const bool menu = std::strcmp(sd_bus_message_get_member(call), "ContextMenu") == 0;
    const QPoint at(x, y);
    // Queued so that the slots run after the bus's dispatch has returned: they may open a menu
    // with its own event loop or delete the item. The position is captured by value, as the
    // message is gone by then.
    QMetaObject::invokeMethod(
        self,
        [self, menu, at] {
            if (menu) {
                emit self->contextMenuRequested(at);
            } else {
                emit self->activated(at);
            }
        },
        Qt::QueuedConnection);
    // Sent without waiting for the slots, so the host is not held up while a menu is open.
    return sd_bus_reply_method_return(call, "");
}

// The item has no use for these calls but still answers them, so that the host gets neither an
// error nor a timeout.
int StatusNotifierItem::onIgnoredCall(sd_bus_message* call, void* /*userdata*/,
                                      sd_bus_error* /*error*/) {
    return sd_bus_reply_method_return(call, "");
}

}  // namespace quorvel
