#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/linux/DBusMenuExport.h"
#include "platform/SdBus.h"

namespace quorvel {

class MainLoopBus;

/// The app's icon as a status-notifier item: the icon, the tooltip and a menu (exported as a
/// dbusmenu) for a desktop's host on the session bus, registered with the host's watcher now
/// and again whenever a watcher starts anew. The bus is served by the main loop, so a host
/// reading the icon after a change costs no thread of its own.
/// Main thread only; never blocks. Clicks and menu choices are published as signals, queued, so
/// that a handler may delete the item.
class StatusNotifierItem final : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* kItemPath = "/StatusNotifierItem";
    static constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
    static constexpr const char* kMenuPath = "/MenuBar";
    static constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

    using MenuEntry = DBusMenuEntry;
    /// One of the icon's images as sent: its size and `pixmapBytes`.
    struct Pixmap {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> bytes;
    };
    /// Paints the icon into a square image of the given side, in pixels.
    using IconPainter = std::function<QImage(int side)>;

    /// `id` names the app to the host, `title` to the user. `busAddress` empty: the session bus.
    StatusNotifierItem(QString id, QString title,
                       std::optional<std::string> busAddress = std::nullopt,
                       QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    /// Connects, takes the item's bus name and registers it with the watcher. Returns false
    /// with the reason when the bus cannot be reached.
    bool show(std::string* error = nullptr);
    /// The icon is sent at each of `sides` (the host's pixels, whatever scale the app's windows
    /// use); `paint` paints them when a host first reads the icon after a change, and what it
    /// painted is sent again until the next change.
    void setIcon(IconPainter paint, std::span<const int> sides);
    void setToolTip(const QString& title);
    void setMenu(std::vector<MenuEntry> entries);

    /// An image as the item's pixmaps carry it: ARGB32 not premultiplied, each pixel in network
    /// byte order. Converted in place when the image is not shared.
    static std::vector<std::uint8_t> pixmapBytes(QImage image);

    /// The name the item was registered under, once it has taken it.
    QString serviceName() const { return serviceName_; }
    /// Whether the watcher took the last registration.
    bool isRegistered() const { return registered_; }

  signals:
    /// The host's primary click on the icon, at the screen position it gives.
    void activated(const QPoint& at);
    /// The host asks the app to show its own menu (a host without dbusmenu support).
    void contextMenuRequested(const QPoint& at);
    /// A menu entry was chosen; `index` is its place in the entries given to `setMenu`.
    void menuEntryTriggered(int index);

  private:
    void registerWithWatcher();
    /// Tells hosts that the item's `member` (NewIcon, NewToolTip) changed.
    void emitSignal(const char* member);
    /// The icon's images, painted now if a change has not been painted yet.
    const std::vector<Pixmap>& iconPixmaps();

    static int onNameAcquired(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int onRegistered(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int onWatcherOwnerChanged(sd_bus_message* signal, void* userdata, sd_bus_error* error);
    static int getProperty(sd_bus* bus, const char* path, const char* interface,
                           const char* property, sd_bus_message* reply, void* userdata,
                           sd_bus_error* error);
    static int onClick(sd_bus_message* call, void* userdata, sd_bus_error* error);
    static int onIgnoredCall(sd_bus_message* call, void* userdata, sd_bus_error* error);

    QString id_;
    QString title_;
    std::optional<std::string> busAddress_;
    std::unique_ptr<MainLoopBus> bus_;
    std::unique_ptr<DBusMenuExport> menu_;
    std::vector<MenuEntry> menuEntries_;
    sdbus::Slot itemSlot_;
    sdbus::Slot watcherMatch_;
    sdbus::Slot nameRequest_;
    sdbus::Slot registration_;
    std::string requestedName_;
    QString serviceName_;
    bool registered_ = false;

    IconPainter paintIcon_;
    std::vector<int> iconSides_;
    std::optional<std::vector<Pixmap>> pixmaps_;
    QString toolTip_;
};

}  // namespace quorvel
