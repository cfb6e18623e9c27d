#include "QtMainScheduler.h"

#include <QThread>
#include <QTimer>
#include <chrono>

namespace quorvel {

namespace {

std::chrono::milliseconds toMilliseconds(MainScheduling::Duration duration) {
    const auto ms = std::chrono::round<std::chrono::milliseconds>(duration);
    return ms.count() < 0 ? std::chrono::milliseconds(0) : ms;
}

class QtRepeatingTimer final : public ScheduledTimer {
  public:
    explicit QtRepeatingTimer(QTimer* timer) : timer_(timer) {}
    ~QtRepeatingTimer() override { invalidate(); }

    void invalidate() override {
        QPointer<QTimer> timer = std::exchange(timer_, nullptr);
        if (!timer) {
            return;
        }
        if (QThread::currentThread() == timer->thread()) {
            timer->stop();
        } else {
            QMetaObject::invokeMethod(timer, &QTimer::stop, Qt::QueuedConnection);
        }
        // Deferred so that a timer may be cancelled from inside its own firing.
        timer->deleteLater();
    }

  private:
    QPointer<QTimer> timer_;
};

}  // namespace

QtMainScheduler::QtMainScheduler(QObject* context) : context_(context) {}

void QtMainScheduler::post(std::function<void()> work) {
    if (!context_) {
        return;
    }
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

void QtMainScheduler::postAfter(Duration delay, std::function<void()> work) {
    if (!context_) {
        return;
    }
    const auto ms = toMilliseconds(delay);
    QPointer<QObject> context = context_;
    // Hop to the context's thread first: a single-shot timer belongs to the calling thread.
    QMetaObject::invokeMethod(
        context_,
        [context, ms, work = std::move(work)]() mutable {
            if (context) {
                QTimer::singleShot(ms, context, std::move(work));
            }
        },
        Qt::QueuedConnection);
}

std::unique_ptr<ScheduledTimer> QtMainScheduler::scheduleRepeating(Duration interval,
                                                                   std::function<void()> action) {
    auto* timer = new QTimer(context_);
    timer->setTimerType(Qt::CoarseTimer);
    timer->setInterval(toMilliseconds(interval));
    QObject::connect(timer, &QTimer::timeout, timer, std::move(action));
    timer->start();
    return std::make_unique<QtRepeatingTimer>(timer);
}

}  // namespace quorvel
