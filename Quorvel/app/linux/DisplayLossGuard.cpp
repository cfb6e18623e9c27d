#include "app/linux/DisplayLossGuard.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

namespace quorvel {

namespace {

// Qt's message handler is a plain function, so the one guard is reached through this pointer.
std::atomic<DisplayLossGuard*> installedGuard{nullptr};

}  // namespace

/// Runs `onLost` at most once. Qt may report the loss on several threads, one after the other:
/// the main thread runs the work itself, even when another thread has already handed it over
/// (Qt ends the process as soon as the main thread's report returns, before the hand-over
/// would run).
struct DisplayLossGuard::Loss {
    enum class Step { none, handedOver, running, done };

    explicit Loss(std::function<void()> work) : onLost(std::move(work)) {}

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
    std::mutex lock;
    std::condition_variable changed;
    Step step = Step::none;
};

DisplayLossGuard::DisplayLossGuard(std::function<void()> onLost,
                                   std::chrono::milliseconds otherThreadWait)
    : loss_(std::make_shared<Loss>(std::move(onLost))), otherThreadWait_(otherThreadWait) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ >= 0) {
        wakeNotifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
        QObject::connect(wakeNotifier_.get(), &QSocketNotifier::activated, wakeNotifier_.get(),
                         [fd = wakeFd_, loss = loss_] {
                             std::uint64_t count = 0;
                             [[maybe_unused]] const auto drained = ::read(fd, &count, sizeof count);
                             loss->runOnMainThread();
                         });
    }
    installedGuard = this;
    previous_ = qInstallMessageHandler(&DisplayLossGuard::handleMessage);
}

DisplayLossGuard::~DisplayLossGuard() {
    qInstallMessageHandler(previous_);
    installedGuard = nullptr;
    wakeNotifier_.reset();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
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
    if (guard && isConnectionLoss(type, message)) {
        guard->connectionLost();
    }
}

void DisplayLossGuard::connectionLost() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        loss_->runOnMainThread();
        return;
    }
    // The store belongs to the main thread. Hand the work over and wait a bounded time: the
    // main thread may itself be stuck on the dead connection.
    std::unique_lock guard(loss_->lock);
    if (loss_->step == Loss::Step::none) {
        loss_->step = Loss::Step::handedOver;
        // A byte on the guard's own descriptor wakes the main thread; the work itself passes
        // only through the lock above, never through Qt's event queue.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    }
    loss_->changed.wait_for(guard, otherThreadWait_,
                            [this] { return loss_->step == Loss::Step::done; });
}

}  // namespace quorvel
