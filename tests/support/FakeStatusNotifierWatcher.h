#pragma once

#include <systemd/sd-bus.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/BusServiceThread.h"

namespace quorvel::test {

/// A desktop's status-notifier watcher on a test's bus, as Qt's tray icon talks to it: the name
/// "org.kde.StatusNotifierWatcher" at "/StatusNotifierWatcher" with the host-registered
/// property and signals and the item registration. It answers from a thread of its own, so the
/// blocking calls Qt makes from the main thread get their answers.
/// Thread contract: built, driven and destroyed on one thread; each setter returns once the
/// server thread has done it.
class FakeStatusNotifierWatcher {
  public:
    /// Connects without taking the name yet; throws std::runtime_error on failure.
    explicit FakeStatusNotifierWatcher(const std::string& busAddress);
    ~FakeStatusNotifierWatcher();

    FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
    FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

    /// Takes the watcher's name, with or without a host registered, and with no items yet.
    void appear(bool hostRegistered = true);
    /// Gives the name up, as a tray host that ends does.
    void disappear();
    /// Changes the property and sends the matching signal.
    void setHostRegistered(bool registered);
    /// The items registered so far, by the names they gave.
    std::vector<std::string> registeredItems() const;

  private:
    static int onRegisterItem(sd_bus_message* call, void* userdata, sd_bus_error* error);
    static int onRegisterHost(sd_bus_message* call, void* userdata, sd_bus_error* error);
    static int getProperty(sd_bus* bus, const char* path, const char* interface,
                           const char* property, sd_bus_message* reply, void* userdata,
                           sd_bus_error* error);

    mutable std::mutex mutex_;
    bool hostRegistered_ = false;
    std::vector<std::string> items_;

    // Last, so that it stops serving before the state above goes.
    BusServiceThread server_;
};

}  // namespace quorvel::test
