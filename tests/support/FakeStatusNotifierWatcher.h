#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "support/BusServiceThread.h"

namespace quorvel::test {

/// A desktop's status-notifier watcher on a test's bus, as Qt's tray icon talks to it: the name
/// "org.kde.StatusNotifierWatcher" at "/StatusNotifierWatcher" with the host-registered
/// property and signals and the item registration. It answers from a thread of its own, so the
/// blocking calls Qt makes from the main thread get their answers.
/// With `readsItems` it also shows the items as a desktop's host does: it reads an item's icon
/// and tooltip when the item registers and again after each NewIcon and NewToolTip signal.
/// Thread contract: built, driven and destroyed on one thread; each setter returns once the
/// server thread has done it; the readers may be called from any thread.
class FakeStatusNotifierWatcher {
  public:
    struct Options {
        bool readsItems = false;
    };

    /// Connects without taking the name yet; throws std::runtime_error on failure.
    explicit FakeStatusNotifierWatcher(const std::string& busAddress)
        : FakeStatusNotifierWatcher(busAddress, Options{}) {}
    FakeStatusNotifierWatcher(const std::string& busAddress, Options options);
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

    /// What the host read of its items' icons (with `readsItems`).
    struct IconRead {
        int width = 0;
        int height = 0;
        /// Whether any pixel has some opacity: a painted image, not an empty one.
        bool painted = false;
    };
    /// How many icon reads were answered, and the images of the last one.
    int iconReads() const;
    std::vector<IconRead> lastIcon() const;
    /// What the last icon read showed, as a key over all its images' pixels, and how many reads
    /// answered with that same content.
    std::size_t lastIconContent() const;
    int iconReadsOf(std::size_t content) const;
    int toolTipReads() const;
    std::string lastToolTipTitle() const;
    /// Reads the host has asked for and not had answered yet.
    int readsInFlight() const;

  private:
    static int onRegisterItem(sd_bus_message* call, void* userdata, sd_bus_error* error);
    static int onRegisterHost(sd_bus_message* call, void* userdata, sd_bus_error* error);
    static int getProperty(sd_bus* bus, const char* path, const char* interface,
                           const char* property, sd_bus_message* reply, void* userdata,
                           sd_bus_error* error);
    /// Server thread: follows the item's change signals and reads what it shows.
    void followItem(const std::string& service, const std::string& path);
    void readItemProperty(const std::string& service, const std::string& path,
                          const char* property);
    static int onItemSignal(sd_bus_message* signal, void* userdata, sd_bus_error* error);
    static int onIconPixmap(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int onToolTip(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    /// Server thread: one read has had its answer.
    void answered();

    const Options options_;
    mutable std::mutex mutex_;
    bool hostRegistered_ = false;
    std::vector<std::string> items_;
    int iconReads_ = 0;
    std::vector<IconRead> lastIcon_;
    /// The content key of every icon read, in the order they were answered.
    std::vector<std::size_t> iconContents_;
    int toolTipReads_ = 0;
    std::string lastToolTipTitle_;
    int readsInFlight_ = 0;

    // Last, so that it stops serving before the state above goes.
    BusServiceThread server_;
};

}  // namespace quorvel::test
