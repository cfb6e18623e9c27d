#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace quorvel {

/// Turns SIGTERM, SIGINT and SIGHUP into a `quitRequested` signal on the event loop, so that a
/// quit from the session manager or a terminal takes the same path as the quit command. The
/// handler only writes one byte into a socket pair; everything else runs on the main thread,
/// which creates and destroys the notifier.
class SignalQuitNotifier final : public QObject {
    Q_OBJECT

  public:
    /// Catches the quit signals from now on, before any notifier exists: the app opens its
    /// entry before its windows are up, and a quit signal in between must not end it with the
    /// entry open. What is caught is delivered once a notifier exists. Main thread, early in
    /// main; true when the handlers are in place.
    static bool catchQuitSignals();

    explicit SignalQuitNotifier(QObject* parent = nullptr);
    ~SignalQuitNotifier() override;

    bool isActive() const { return notifier_ != nullptr; }

  signals:
    void quitRequested(int signalNumber);

  private:
    void drain();

    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace quorvel
