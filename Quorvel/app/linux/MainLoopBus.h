#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>

#include "platform/SdBus.h"

namespace quorvel {

/// An sd-bus connection served by the main loop: the socket and the bus's own deadlines are
/// watched as Qt events, so a message to or from the bus wakes no thread but the main one.
/// Main thread only; never blocks. Handlers run inside `dispatch()`, on the main loop; a handler
/// must not destroy the pump (queue such work instead).
class MainLoopBus final : public QObject {
    Q_OBJECT

  public:
    /// Connects to `address`, or to the session bus when none is given. Returns nullptr with
    /// the reason in `error` when the bus cannot be reached.
    static std::unique_ptr<MainLoopBus> connect(const std::optional<std::string>& address,
                                                std::string* error = nullptr);
    ~MainLoopBus() override;

    sd_bus* bus() const { return bus_.get(); }
    /// Watches for what the bus waits on now: call after queuing a message, so that one the
    /// socket did not take at once is written when it can be.
    void rearm();
    /// False once the connection ended (the bus went away): nothing more arrives or is sent.
    bool isConnected() const { return connected_; }

  private:
    explicit MainLoopBus(sdbus::Bus bus);
    void dispatch();

    sdbus::Bus bus_;
    std::unique_ptr<QSocketNotifier> readable_;
    std::unique_ptr<QSocketNotifier> writable_;
    QTimer deadline_;
    bool connected_ = true;
};

}  // namespace quorvel
