#include "support/FakeStatusNotifierWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace quorvel::test {

namespace {

constexpr const char* kService = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";
constexpr const char* kInterface = "org.kde.StatusNotifierWatcher";

void require(int r, const char* what) {
    if (r < 0) {
        throw std::runtime_error(std::string("fake status-notifier watcher: ") + what +
                                 " failed: " + std::to_string(-r));
    }
}

}  // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(const std::string& busAddress) {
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
    try {
        require(sd_bus_new(&bus_), "sd_bus_new");
        require(sd_bus_set_address(bus_, busAddress.c_str()), "set address");
        require(sd_bus_set_bus_client(bus_, 1), "set bus client");
        require(sd_bus_start(bus_), "start");
        require(sd_bus_add_object_vtable(bus_, nullptr, kPath, kInterface, table, this), "vtable");
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        require(wakeFd_ < 0 ? -errno : 0, "eventfd");
        thread_ = std::thread([this] { serve(); });
    } catch (...) {
        if (wakeFd_ >= 0) {
            ::close(wakeFd_);
        }
        sd_bus_close_unref(bus_);
        throw;
    }
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
    stopping_.store(true);
    wake();
    thread_.join();
    sd_bus_close_unref(bus_);
    ::close(wakeFd_);
}

void FakeStatusNotifierWatcher::appear(bool hostRegistered) {
    {
        std::lock_guard lock(mutex_);
        hostRegistered_ = hostRegistered;
        items_.clear();
    }
    runOnServer([this] { require(sd_bus_request_name(bus_, kService, 0), "request name"); });
}

void FakeStatusNotifierWatcher::disappear() {
    runOnServer([this] { require(sd_bus_release_name(bus_, kService), "release name"); });
}

void FakeStatusNotifierWatcher::setHostRegistered(bool registered) {
    {
        std::lock_guard lock(mutex_);
        hostRegistered_ = registered;
    }
    runOnServer([this, registered] {
        require(sd_bus_emit_signal(
                    bus_, kPath, kInterface,
                    registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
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
    sd_bus_emit_signal(self->bus_, kPath, kInterface, "StatusNotifierItemRegistered", "s",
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

void FakeStatusNotifierWatcher::runOnServer(std::function<void()> command) {
    std::future<void> done;
    {
        std::lock_guard lock(mutex_);
        commands_.emplace_back(std::move(command), std::promise<void>());
        done = commands_.back().second.get_future();
    }
    wake();
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        throw std::runtime_error("fake status-notifier watcher: the server thread did not respond");
    }
    done.get();
}

void FakeStatusNotifierWatcher::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

void FakeStatusNotifierWatcher::serve() {
    while (!stopping_.load()) {
        decltype(commands_) commands;
        {
            std::lock_guard lock(mutex_);
            commands.swap(commands_);
        }
        for (auto& [command, done] : commands) {
            try {
                command();
                done.set_value();
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        }
        int r = 0;
        do {
            r = sd_bus_process(bus_, nullptr);
        } while (r > 0);
        if (r < 0) {
            return;
        }
        const int events = sd_bus_get_events(bus_);
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(events < 0 ? 0 : events), 0},
                         {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, 1000) > 0 && (fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto drained = ::read(wakeFd_, &count, sizeof count);
        }
    }
}

}  // namespace quorvel::test
