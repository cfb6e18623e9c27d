#include "DisplayLossGuard.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <future>
#include <memory>

namespace quorvel {

namespace {

// Qt's message handler is a plain function, so the one guard is reached through this pointer.
std::atomic<DisplayLossGuard*> installedGuard{nullptr};
// Set by the first loss message: a second one, or a warning raised while `onLost` runs, must
// not run it again.
std::atomic<bool> lossHandled{false};

}  // namespace

DisplayLossGuard::DisplayLossGuard(std::function<void()> onLost,
                                   std::chrono::milliseconds otherThreadWait)
    : onLost_(std::move(onLost)), otherThreadWait_(otherThreadWait) {
    lossHandled = false;
    installedGuard = this;
    previous_ = qInstallMessageHandler(&DisplayLossGuard::handleMessage);
}

DisplayLossGuard::~DisplayLossGuard() {
    qInstallMessageHandler(previous_);
    installedGuard = nullptr;
}

bool DisplayLossGuard::isConnectionLoss(QtMsgType type, const QString& message) {
    if (type != QtWarningMsg && type != QtCriticalMsg && type != QtFatalMsg) {
        return false;
    }
    // The texts of Qt 6's xcb and Wayland backends, printed just before they end the process.
    return message.startsWith(QLatin1String("The X11 connection broke")) ||
           message.startsWith(QLatin1String("The Wayland connection broke")) ||
           message.startsWith(QLatin1String("The Wayland connection experienced a fatal error"));
}

void DisplayLossGuard::handleMessage(QtMsgType type, const QMessageLogContext& context,
                                     const QString& message) {
    DisplayLossGuard* guard = installedGuard.load();
    // The message keeps its way to the journal or the terminal first: it says why the app ends.
    if (guard && guard->previous_) {
        guard->previous_(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qUtf8Printable(message));
    }
    if (guard && isConnectionLoss(type, message) && !lossHandled.exchange(true)) {
        guard->connectionLost();
    }
}

void DisplayLossGuard::connectionLost() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        onLost_();
        return;
    }
    // The store belongs to the main thread. Hand the work over and wait a bounded time: the
    // main thread may itself be stuck on the dead connection.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    QMetaObject::invokeMethod(
        app,
        [onLost = onLost_, done] {
            onLost();
            done->set_value();
        },
        Qt::QueuedConnection);
    finished.wait_for(otherThreadWait_);
}

}  // namespace quorvel
