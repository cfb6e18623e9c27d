#pragma once

#include <QSocketNotifier>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>

namespace quorvel {

/// The last chance to close the running entry when the display goes away. Qt's X11 and Wayland
/// backends end the process on their own when the connection to the display server breaks
/// (`exit(1)` or `_exit(1)` right after a warning), with no event the app could handle: the
/// X server or compositor died, or the session ended without a quit request. The guard watches
/// Qt's message log for that warning and runs `onLost` once, on the main thread, before Qt ends
/// the process. Created and destroyed on the main thread; at most one exists at a time. When
/// the warning comes from another thread, that thread waits up to `otherThreadWait` for the
/// main thread to run `onLost`, and Qt ends the process after that either way.
class DisplayLossGuard {
  public:
    /// Longer than the rest of a start (the display may go while the app still starts, before
    /// its event loop runs) and the final flush after it (3 s) together: `onLost` ends the
    /// process itself, with the app's own status, rather than Qt ending it in the middle.
    static constexpr std::chrono::milliseconds kOtherThreadWait{12000};

    explicit DisplayLossGuard(std::function<void()> onLost,
                              std::chrono::milliseconds otherThreadWait = kOtherThreadWait);
    ~DisplayLossGuard();

    DisplayLossGuard(const DisplayLossGuard&) = delete;
    DisplayLossGuard& operator=(const DisplayLossGuard&) = delete;

    /// Whether a log message is one of Qt's last words before it ends the process for a lost
    /// display connection.
    static bool isConnectionLoss(QtMsgType type, const QString& message);

    /// What a report of a loss needs; shared with reports still running on other threads
    /// when the guard goes.
    struct Loss;

  private:
    static void handleMessage(QtMsgType type, const QMessageLogContext& context,
                              const QString& message);
    static void connectionLost(Loss& loss);

    std::shared_ptr<Loss> loss_;
    std::unique_ptr<QSocketNotifier> wakeNotifier_;
};

}  // namespace quorvel
