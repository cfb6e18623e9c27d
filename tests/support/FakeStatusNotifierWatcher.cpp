/*
 * Plays the tray's watcher on a test bus and, if asked, also the host that reads the items' icons
 * and tooltips. The object is served from construction on, but the well-known name is taken only
 * by `appear` and given up by `disappear`. A registration is stored, announced and answered;
 * `followItem` then subscribes to the item's signals and starts the first reads. Those reads are
 * asynchronous: their replies come back to callbacks on the server thread, which store the results
 * under `mutex_` for the test's getters.
 */
#include "support/FakeStatusNotifierWatcher.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

namespace quorvel::test {

namespace {

constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Used for items that register with a bus name alone and so give no path.
constexpr const char* kItemPath = "/StatusNotifierItem";

}  // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(const std::string& busAddress, Options options)
    : options_(options), server_(busAddress, "fake status-notifier watcher") {
    // Static because sd-bus keeps a pointer to the table. One getter serves all three properties
    // and tells them apart by name.
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", onRegisterItem,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", onRegisterHost,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", getProperty, 0, 0),
        SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", getProperty, 0, 0),
        SD_BUS_PROPERTY("ProtocolVersion", "i", getProperty, 0, 0),
        SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
        SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
        SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
        SD_BUS_SIGNAL("StatusNotifierHostUnregistered", "", 0),
        SD_BUS_VTABLE_END,
    };
    server_.require(sd_bus_add_object_vtable(server_.bus(), nullptr, kWatcherPath,
                                             kWatcherInterface, table, this),
                    "vtable");
    server_.start();
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() = default;

void FakeStatusNotifierWatcher::appear(bool hostRegistered) {
    {
        // The state is reset before the name is taken, so a client that reacts to the new owner
        // reads the new host flag and an empty item list. Icon and tooltip results from earlier
        // are kept.
        std::lock_guard lock(mutex_);
        hostRegistered_ = hostRegistered;
        items_.clear();
    }
    server_.runOnServer([this] {
        server_.require(sd_bus_request_name(server_.bus(), kWatcherService, 0), "request name");
    });
}

void FakeStatusNotifierWatcher::disappear() {
    // Only the name goes; the object and the list of items stay as they are until the next
    // `appear`.
    server_.runOnServer([this] {
        server_.require(sd_bus_release_name(server_.bus(), kWatcherService), "release name");
    });
}

void FakeStatusNotifierWatcher::setHostRegistered(bool registered) {
    {
        // The flag changes before the signal goes out, so a client that reads the property on
        // hearing the signal gets the new value.
        std::lock_guard lock(mutex_);
        hostRegistered_ = registered;
    }
    server_.runOnServer([this, registered] {
        server_.require(sd_bus_emit_signal(server_.bus(), kWatcherPath, kWatcherInterface,
                                           registered ? "StatusNotifierHostRegistered"
                                                      : "StatusNotifierHostUnregistered",
                                           nullptr),
                        "emit host signal");
    });
}

std::vector<std::string> FakeStatusNotifierWatcher::registeredItems() const {
    std::lock_guard lock(mutex_);
    return items_;
}

int FakeStatusNotifierWatcher::onRegisterItem(sd_bus_message* call, void* userdata,
                                              sd_bus_error* /*error*/) {
    auto* self = static_cast<FakeStatusNotifierWatcher*>(userdata);
    const char* item = nullptr;
    const int r = sd_bus_message_read(call, "s", &item);
    if (r < 0) {
        return r;
    }
    // A bare object path names an object of the caller's own connection.
    std::string name = item;
    std::string service = item;
    std::string path = kItemPath;
    // With "/Tray" from connection ":1.7", the service is ":1.7", the path "/Tray" and the stored
    // name ":1.7/Tray". With "org.example.Item", the service and stored name are that text and the
    // path is the default one. The empty check guards `front`, which is undefined on an empty
    // string.
    if (!name.empty() && name.front() == '/') {
        service = sd_bus_message_get_sender(call);
        path = item;
        name = service + path;
    }
    {
        std::lock_guard lock(self->mutex_);
        self->items_.push_back(name);
    }
    sd_bus_emit_signal(self->server_.bus(), kWatcherPath, kWatcherInterface,
                       "StatusNotifierItemRegistered", "s", name.c_str());
    // The caller is answered before its item is read, as it may be blocked waiting for this reply.
    // The result is kept so that it can be returned after the reads have been started.
    const int replied = sd_bus_reply_method_return(call, "");
    if (self->options_.readsItems) {
        self->followItem(service, path);
    }
    return replied;
}

void FakeStatusNotifierWatcher::followItem(const std::string& service, const std::string& path) {
    // The bus matches a well-known sender name against whoever owns it when the signal comes.
    sd_bus_match_signal_async(server_.bus(), nullptr, service.c_str(), path.c_str(), kItemInterface,
                              nullptr, onItemSignal, nullptr, this);
    readItemProperty(service, path, "IconPixmap");
    readItemProperty(service, path, "ToolTip");
}

void FakeStatusNotifierWatcher::readItemProperty(const std::string& service,
                                                 const std::string& path, const char* property) {
    const bool icon = std::strcmp(property, "IconPixmap") == 0;
    {
        // Counted before the call is sent; `answered` takes it back when the callback runs.
        std::lock_guard lock(mutex_);
        ++readsInFlight_;
    }
    // Asynchronous because this runs on the server thread, where waiting for the item would hold
    // up all other messages.
    sd_bus_call_method_async(server_.bus(), nullptr, service.c_str(), path.c_str(),
                             "org.freedesktop.DBus.Properties", "Get",
                             icon ? onIconPixmap : onToolTip, this, "ss", kItemInterface, property);
}

int FakeStatusNotifierWatcher::onItemSignal(sd_bus_message* signal, void* userdata,
                                            sd_bus_error* /*error*/) {
    auto* self = static_cast<FakeStatusNotifierWatcher*>(userdata);
    const char* member = sd_bus_message_get_member(signal);
    const char* property = nullptr;
    // The signals only say that something changed, so the new value has to be fetched. Other
    // members, such as a status change, start no read.
    if (std::strcmp(member, "NewIcon") == 0) {
        property = "IconPixmap";
    } else if (std::strcmp(member, "NewToolTip") == 0) {
        property = "ToolTip";
    }
    if (property != nullptr) {
        // The sender here is the connection's unique name, so the read goes to the very connection
        // that sent the signal.
        self->readItemProperty(sd_bus_message_get_sender(signal), sd_bus_message_get_path(signal),
                               property);
    }
    return 0;
}

int FakeStatusNotifierWatcher::onIconPixmap(sd_bus_message* reply, void* userdata,
                                            sd_bus_error* /*error*/) {
    auto* self = static_cast<FakeStatusNotifierWatcher*>(userdata);
    // Done before anything can return early, so an error reply or a malformed one also ends its
    // read.
    self->answered();
    // The value is a variant holding an array of width, height and pixel bytes. An error or a
    // different type leaves the earlier results untouched and is not counted as an icon read.
    if (sd_bus_message_is_method_error(reply, nullptr) > 0 ||
        sd_bus_message_enter_container(reply, 'v', "a(iiay)") < 0 ||
        sd_bus_message_enter_container(reply, 'a', "(iiay)") < 0) {
        return 0;
    }
    std::vector<IconRead> images;
    std::string pixels;
    // Entering gives 0 at the end of the array, which ends the loop. An empty array therefore
    // still counts as a read, with no images.
    while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
        IconRead image;
        const void* data = nullptr;
        std::size_t size = 0;
        if (sd_bus_message_read(reply, "ii", &image.width, &image.height) < 0 ||
            sd_bus_message_read_array(reply, 'y', &data, &size) < 0) {
            return 0;
        }
        // ARGB in network byte order: the alpha byte leads each pixel.
        const auto* bytes = static_cast<const unsigned char*>(data);
        // The bytes of all sizes are joined into one string, so the content hash covers the whole
        // icon, though not the widths and heights.
        pixels.append(static_cast<const char*>(data), size);
        // Looks at every fourth byte and stops at the first that is not 0. For the bytes 0, 9, 9,
        // 9, 128, 0, 0, 0 the first pixel is transparent and the second makes the image painted.
        // Leftover bytes that do not fill a pixel are ignored.
        for (std::size_t i = 0; i + 3 < size && !image.painted; i += 4) {
            image.painted = bytes[i] != 0;
        }
        images.push_back(image);
        sd_bus_message_exit_container(reply);
    }
    // The count, the images and the hash change under one lock, so a getter never finds a new
    // image with an old count.
    std::lock_guard lock(self->mutex_);
    ++self->iconReads_;
    self->lastIcon_ = std::move(images);
    self->iconContents_.push_back(std::hash<std::string>{}(pixels));
    return 0;
}

int FakeStatusNotifierWatcher::onToolTip(sd_bus_message* reply, void* userdata,
                                         sd_bus_error* /*error*/) {
    auto* self = static_cast<FakeStatusNotifierWatcher*>(userdata);
    self->answered();
    const char* iconName = nullptr;
    const char* title = nullptr;
    // Fields must be taken in order: the icon name is read and the pixmaps skipped just to reach
    // the title. The text after the title is left unread.
    if (sd_bus_message_is_method_error(reply, nullptr) > 0 ||
        sd_bus_message_enter_container(reply, 'v', "(sa(iiay)ss)") < 0 ||
        sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") < 0 ||
        sd_bus_message_read(reply, "s", &iconName) < 0 ||
        sd_bus_message_skip(reply, "a(iiay)") < 0 || sd_bus_message_read(reply, "s", &title) < 0) {
        return 0;
    }
    std::lock_guard lock(self->mutex_);
    ++self->toolTipReads_;
    self->lastToolTipTitle_ = title;
    return 0;
}

// Gives 0 before the first icon has been read. The hash is only comparable within one run of the
// program, as `std::hash` promises no more.
std::size_t FakeStatusNotifierWatcher::lastIconContent() const {
    std::lock_guard lock(mutex_);
    return iconContents_.empty() ? 0 : iconContents_.back();
}

// Counts the reads that brought exactly this content, so a test can take `lastIconContent` and
// later see whether the same icon came again.
int FakeStatusNotifierWatcher::iconReadsOf(std::size_t content) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(iconContents_.begin(), iconContents_.end(), content));
}

void FakeStatusNotifierWatcher::answered() {
    std::lock_guard lock(mutex_);
    --readsInFlight_;
}

int FakeStatusNotifierWatcher::readsInFlight() const {
    std::lock_guard lock(mutex_);
    return readsInFlight_;
}

int FakeStatusNotifierWatcher::iconReads() const {
    std::lock_guard lock(mutex_);
    return iconReads_;
}

std::vector<FakeStatusNotifierWatcher::IconRead> FakeStatusNotifierWatcher::lastIcon() const {
    std::lock_guard lock(mutex_);
    return lastIcon_;
}

int FakeStatusNotifierWatcher::toolTipReads() const {
    std::lock_guard lock(mutex_);
    return toolTipReads_;
}

std::string FakeStatusNotifierWatcher::lastToolTipTitle() const {
    std::lock_guard lock(mutex_);
    return lastToolTipTitle_;
}

// Hosts are accepted but not remembered: the host flag changes only through `appear` and
// `setHostRegistered`.
int FakeStatusNotifierWatcher::onRegisterHost(sd_bus_message* call, void* /*userdata*/,
                                              sd_bus_error* /*error*/) {
    return sd_bus_reply_method_return(call, "");
}

int FakeStatusNotifierWatcher::getProperty(sd_bus* /*bus*/, const char* /*path*/,
                                           const char* /*interface*/, const char* property,
                                           sd_bus_message* reply, void* userdata,
                                           sd_bus_error* /*error*/) {
    auto* self = static_cast<FakeStatusNotifierWatcher*>(userdata);
    // Held until the reply is built, so the item list cannot change while it is being written.
    std::lock_guard lock(self->mutex_);
    if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) {
        return sd_bus_message_append(reply, "b", static_cast<int>(self->hostRegistered_));
    }
    if (std::strcmp(property, "ProtocolVersion") == 0) {
        return sd_bus_message_append(reply, "i", 0);
    }
    // The property left over is the item list. The first error stays in `r`, stops further appends
    // and is returned instead of closing the array.
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (const std::string& item : self->items_) {
        if (r >= 0) {
            r = sd_bus_message_append(reply, "s", item.c_str());
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

}  // namespace quorvel::test
