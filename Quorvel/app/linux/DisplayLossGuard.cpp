#include "app/linux/DisplayLossGuard.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

namespace quorvel {

namespace {

// Qt's message handler is a plain function, so the one guard's state is reached through this.
// A handler running on another thread holds its own reference: the guard may be destroyed on
// the main thread meanwhile (a quit ending while the display goes), and what the handler uses
// must outlive it.
std::mutex installedLock;
std::shared_ptr<DisplayLossGuard::Loss> installedLoss;

}  // namespace

/// Runs `onLost` at most once. Qt may report the loss on several threads, one after the other:
/// the main thread runs the work itself, even when another thread has already handed it over
/// (Qt ends the process as soon as the main thread's report returns, before the hand-over
/// would run).
struct DisplayLossGuard::Loss {
    enum class Step { none, handedOver, running, done };

    Loss(std::function<void()> work, std::chrono::milliseconds wait)
        : onLost(std::move(work)), otherThreadWait(wait) {}
    ~Loss() {
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
    }
    Loss(const Loss&) = delete;
    Loss& operator=(const Loss&) = delete;

    /// Once the guard is gone: nothing more runs, and a thread waiting for the main thread
    /// returns at once.
    void disarm() {
        std::lock_guard guard(lock);
        if (step != Step::running) {
            step = Step::done;
        }
        changed.notify_all();
    }

    /// Takes the work for the main thread unless it runs or ran already.
    bool claim() {
        std::lock_guard guard(lock);
        if (step == Step::running || step == Step::done) {
            return false;
        }
        step = Step::running;
        return true;
    }
    void runOnMainThread() {
        if (!claim()) {
            return;
        }
        onLost();
        std::lock_guard guard(lock);
        step = Step::done;
        changed.notify_all();
    }

    std::function<void()> onLost;
    const std::chrono::milliseconds otherThreadWait;
    /// Wakes the main thread for a loss noticed elsewhere; closed with the last reference.
    int wakeFd = -1;
    QtMessageHandler previous = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    Step step = Step::none;
};

DisplayLossGuard::DisplayLossGuard(std::function<void()> onLost,
                                   std::chrono::milliseconds otherThreadWait)
    : loss_(std::make_shared<Loss>(std::move(onLost), otherThreadWait)) {
    loss_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (loss_->wakeFd >= 0) {
        wakeNotifier_ = std::make_unique<QSocketNotifier>(loss_->wakeFd, QSocketNotifier::Read);
        QObject::connect(
            wakeNotifier_.get(), &QSocketNotifier::activated, wakeNotifier_.get(), [loss = loss_] {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto drained = ::read(loss->wakeFd, &count, sizeof count);
                loss->runOnMainThread();
            });
    }
    std::lock_guard guard(installedLock);
    installedLoss = loss_;
    loss_->previous = qInstallMessageHandler(&DisplayLossGuard::handleMessage);
}

DisplayLossGuard::~DisplayLossGuard() {
    {
        std::lock_guard guard(installedLock);
        qInstallMessageHandler(loss_->previous);
        installedLoss.reset();
    }
    loss_->disarm();
    wakeNotifier_.reset();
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
    std::shared_ptr<Loss> loss;
    {
        std::lock_guard guard(installedLock);
        loss = installedLoss;
    }
    // The message keeps its way to the journal or the terminal first: it says why the app ends.
    if (loss && loss->previous) {
        loss->previous(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qUtf8Printable(message));
    }
    if (loss && isConnectionLoss(type, message)) {
        connectionLost(*loss);
    }
}

void DisplayLossGuard::connectionLost(Loss& loss) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        loss.runOnMainThread();
        return;
    }
    // The store belongs to the main thread. Hand the work over and wait a bounded time: the
    // main thread may itself be stuck on the dead connection.
    std::unique_lock guard(loss.lock);
    if (loss.step == Loss::Step::none) {
        loss.step = Loss::Step::handedOver;
        // A byte on the guard's own descriptor wakes the main thread; the work itself passes
        // only through the lock above, never through Qt's event queue.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(loss.wakeFd, &one, sizeof one);
    }
    loss.changed.wait_for(guard, loss.otherThreadWait,
                          [&loss] { return loss.step == Loss::Step::done; });
}

}  // namespace quorvel
