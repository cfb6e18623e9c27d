#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <functional>
#include <memory>
#include <optional>

#include "app/linux/TrayHostMonitoring.h"

namespace quorvel {

class XEmbedTrayWatcher;

/// The desktop's tray hosts as the app's tray icon can use them: a host of status-notifier items
/// behind "org.kde.StatusNotifierWatcher" on the session bus, and on X11 the tray that owns the
/// screen's tray selection. Changes arrive as bus and X events; nothing polls.
/// Main thread only. Blocks on the bus at construction (at most a second for each of two
/// reads, none when the bus has gone) and, through Qt's own check, at a change that finds a
/// host; publishes each change of the answer as `availabilityChanged`.
class TrayAvailabilityMonitor final : public TrayHostMonitoring {
    Q_OBJECT

  public:
    static constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
    static constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

    struct Options {
        /// Whether to follow the X11 tray as well (only where Qt runs on X11).
        bool followX11Tray = true;
        /// Whether this process's tray icon can show in the hosts there are now; asked only
        /// once a host was seen. Default: Qt's own check.
        std::function<bool()> iconCanShow;
    };

    TrayAvailabilityMonitor(QDBusConnection bus, Options options, QObject* parent = nullptr);
    ~TrayAvailabilityMonitor() override;

    bool isAvailable() const override { return available_; }
    bool hostIsOnBus() const override { return iconGoesToBus_.value_or(false); }
    bool hasStatusNotifierWatcher() const { return watcherPresent_; }
    /// A watcher is on the bus and a host has registered with it.
    bool hasStatusNotifierHost() const { return watcherPresent_ && hostRegistered_; }
    bool hasX11Tray() const;

  private slots:
    void onWatcherRegistered();
    void onWatcherUnregistered();
    void onHostRegistered();
    void onHostUnregistered();

  private:
    /// Asks the watcher whether a host has registered; `wait` blocks for the answer.
    void readHostRegistered(bool wait);
    void update();

    QDBusConnection bus_;
    Options options_;
    QDBusServiceWatcher serviceWatcher_;
    std::unique_ptr<XEmbedTrayWatcher> x11Tray_;
    bool watcherPresent_ = false;
    bool hostRegistered_ = false;
    bool available_ = false;
    /// Where the icon goes, settled by the first host seen: a host on the bus gets the app's
    /// own item, an X11 tray gets Qt's icon (and Qt settles its own choice once per run).
    std::optional<bool> iconGoesToBus_;
    /// Drops answers to reads that a later event has made stale.
    quint64 readGeneration_ = 0;
};

}  // namespace quorvel
