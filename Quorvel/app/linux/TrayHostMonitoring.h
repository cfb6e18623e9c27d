#pragma once

#include <QObject>

namespace quorvel {

/// Whether the desktop has a tray host the app's icon can live in, and when that changes: a
/// desktop's tray often starts after the apps of the session, and may go away and come back.
/// Main thread only; never blocks; publishes each change as `availabilityChanged`.
class TrayHostMonitoring : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;
    ~TrayHostMonitoring() override = default;

    virtual bool isAvailable() const = 0;
    /// Whether the host is a status-notifier host on the session bus, not an X11 tray.
    virtual bool hostIsOnBus() const { return false; }

  signals:
    /// Emitted when `isAvailable()` has changed, never for an unchanged answer.
    void availabilityChanged(bool available);
};

}  // namespace quorvel
