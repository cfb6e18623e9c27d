#include "support/FakeStatusNotifierWatcher.h"

#include <cstring>

namespace quorvel::test {

namespace {

constexpr const char* kService = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";
constexpr const char* kInterface = "org.kde.StatusNotifierWatcher";

}  // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(const std::string& busAddress)
    : server_(busAddress, "fake status-notifier watcher") {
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
    server_.require(
        sd_bus_add_object_vtable(server_.bus(), nullptr, kPath, kInterface, table, this), "vtable");
    server_.start();
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() = default;

void FakeStatusNotifierWatcher::appear(bool hostRegistered) {
    {
        std::lock_guard lock(mutex_);
        hostRegistered_ = hostRegistered;
        items_.clear();
    }
    server_.runOnServer([this] {
        server_.require(sd_bus_request_name(server_.bus(), kService, 0), "request name");
    });
}

void FakeStatusNotifierWatcher::disappear() {
    server_.runOnServer(
        [this] { server_.require(sd_bus_release_name(server_.bus(), kService), "release name"); });
}

void FakeStatusNotifierWatcher::setHostRegistered(bool registered) {
    {
        std::lock_guard lock(mutex_);
        hostRegistered_ = registered;
    }
    server_.runOnServer([this, registered] {
        server_.require(sd_bus_emit_signal(server_.bus(), kPath, kInterface,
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
    if (!name.empty() && name.front() == '/') {
        name = std::string(sd_bus_message_get_sender(call)) + name;
    }
    {
        std::lock_guard lock(self->mutex_);
        self->items_.push_back(name);
    }
    sd_bus_emit_signal(self->server_.bus(), kPath, kInterface, "StatusNotifierItemRegistered", "s",
                       name.c_str());
    return sd_bus_reply_method_return(call, "");
}

int FakeStatusNotifierWatcher::onRegisterHost(sd_bus_message* call, void* /*userdata*/,
                                              sd_bus_error* /*error*/) {
    return sd_bus_reply_method_return(call, "");
}

int FakeStatusNotifierWatcher::getProperty(sd_bus* /*bus*/, const char* /*path*/,
                                           const char* /*interface*/, const char* property,
                                           sd_bus_message* reply, void* userdata,
                                           sd_bus_error* /*error*/) {
    auto* self = static_cast<FakeStatusNotifierWatcher*>(userdata);
    std::lock_guard lock(self->mutex_);
    if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) {
        return sd_bus_message_append(reply, "b", static_cast<int>(self->hostRegistered_));
    }
    if (std::strcmp(property, "ProtocolVersion") == 0) {
        return sd_bus_message_append(reply, "i", 0);
    }
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (const std::string& item : self->items_) {
        if (r >= 0) {
            r = sd_bus_message_append(reply, "s", item.c_str());
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

}  // namespace quorvel::test
