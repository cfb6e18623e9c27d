#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>
#include <memory>

struct xcb_connection_t;

namespace quorvel {

/// Follows the X11 tray of the app's screen (the owner of the "_NET_SYSTEM_TRAY_S<screen>"
/// selection) on Qt's own X connection: the tray announces itself to the root window when it
/// starts, and its window is destroyed when it ends, so no polling is needed.
/// Main thread only (Qt hands X events to it there); never blocks beyond a round trip to the
/// X server; publishes each change as `trayChanged`.
class XEmbedTrayWatcher final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

  public:
    /// Null where the app does not run on Qt's X11 platform.
    static std::unique_ptr<XEmbedTrayWatcher> create(QObject* parent = nullptr);
    ~XEmbedTrayWatcher() override;

    bool hasTray() const { return owner_ != 0; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  signals:
    void trayChanged(bool present);

  private:
    XEmbedTrayWatcher(xcb_connection_t* connection, std::uint32_t root, std::uint32_t selection,
                      std::uint32_t manager, QObject* parent);
    /// Reads the selection's owner again and follows that window's end.
    void refresh();

    xcb_connection_t* connection_;
    std::uint32_t root_;
    std::uint32_t selection_;
    std::uint32_t manager_;
    std::uint32_t owner_ = 0;
};

}  // namespace quorvel
