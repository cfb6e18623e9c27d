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
