#include "QtMainScheduler.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

namespace quorvel {

/// Hands work to the context's thread. The work waits in a queue of our own, under a mutex
/// that both sides take, and a bare event tells the context's thread to take the oldest item.
/// Qt's own queue would do as well, but its locks are invisible to ThreadSanitizer, which then
/// reports every hand-over as a race; with ours the order of memory is plain to see.
/// The dispatcher is a child of the context, so it goes with it: its pending events are
/// dropped, and `forget()` (run on the context's `destroyed`, under the mutex) keeps other
/// threads from posting to it meanwhile.
class QtMainScheduler::Anchor {
  public:
    explicit Anchor(QObject* context) : context_(context) {}

    /// On the context's thread, right after construction.
    static void attach(const std::shared_ptr<Anchor>& self) {
        if (self->context_ != nullptr) {
            self->dispatcher_ = new Dispatcher(self, self->context_);
        }
    }

    void forget() {
        std::lock_guard lock(mutex_);
        context_ = nullptr;
        dispatcher_ = nullptr;
        queue_.clear();
    }

    /// Queues `work` on the context's thread; false when the context is gone.
    bool invoke(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        if (dispatcher_ == nullptr) {
            return false;
        }
        queue_.push_back(std::move(work));
        QCoreApplication::postEvent(dispatcher_, new QEvent(QEvent::User));
        return true;
    }

    /// The context when called on its thread while it lives, else null.
    QObject* contextOnItsThread() {
        std::lock_guard lock(mutex_);
        if (context_ == nullptr || context_->thread() != QThread::currentThread()) {
            return nullptr;
        }
        return context_;
    }

  private:
    class Dispatcher final : public QObject {
      public:
        Dispatcher(std::weak_ptr<Anchor> anchor, QObject* parent)
            : QObject(parent), anchor_(std::move(anchor)) {}

      protected:
        void customEvent(QEvent* /*event*/) override {
            if (auto anchor = anchor_.lock()) {
                anchor->runOldest();
            }
        }

      private:
        // Weak: the scheduler may go before its context, and with it the queue.
        std::weak_ptr<Anchor> anchor_;
    };

    void runOldest() {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                return;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }

    std::mutex mutex_;
    QObject* context_;
    Dispatcher* dispatcher_ = nullptr;
    std::deque<std::function<void()>> queue_;
};

namespace {

std::chrono::milliseconds toMilliseconds(MainScheduling::Duration duration) {
    const auto ms = std::chrono::round<std::chrono::milliseconds>(duration);
    return ms.count() < 0 ? std::chrono::milliseconds(0) : ms;
}

/// The timer's state, shared by the handle (any thread) and the QTimer (context thread).
/// `timer` is touched only on the context's thread.
struct RepeatingState {
    std::atomic<bool> cancelled{false};
    QPointer<QTimer> timer;
    std::function<void()> action;
};

void startTimer(QObject* context, const std::shared_ptr<RepeatingState>& state,
                std::chrono::milliseconds interval) {
    if (state->cancelled) {
        return;
    }
    auto* timer = new QTimer(context);
    timer->setTimerType(Qt::CoarseTimer);
    timer->setInterval(interval);
    std::weak_ptr<RepeatingState> weak = state;
    QObject::connect(timer, &QTimer::timeout, timer, [weak] {
        auto alive = weak.lock();
        // A cancel from another thread lands before the queued stop does.
        if (alive && !alive->cancelled) {
            alive->action();
        }
    });
    timer->start();
    state->timer = timer;
}

void stopTimer(const std::shared_ptr<RepeatingState>& state) {
    if (QTimer* timer = state->timer) {
        timer->stop();
        // Deferred so that a timer may be cancelled from inside its own firing.
        timer->deleteLater();
    }
    state->timer = nullptr;
}

class QtRepeatingTimer final : public ScheduledTimer {
  public:
    QtRepeatingTimer(std::shared_ptr<QtMainScheduler::Anchor> anchor,
                     std::shared_ptr<RepeatingState> state)
        : anchor_(std::move(anchor)), state_(std::move(state)) {}
    ~QtRepeatingTimer() override { invalidate(); }

    void invalidate() override {
        if (state_->cancelled.exchange(true)) {
            return;
        }
        if (anchor_->contextOnItsThread() != nullptr) {
            stopTimer(state_);
        } else {
            anchor_->invoke([state = state_] { stopTimer(state); });
        }
    }

  private:
    std::shared_ptr<QtMainScheduler::Anchor> anchor_;
    std::shared_ptr<RepeatingState> state_;
};

}  // namespace

QtMainScheduler::QtMainScheduler(QObject* context) : anchor_(std::make_shared<Anchor>(context)) {
    if (context == nullptr) {
        anchor_->forget();
        return;
    }
    Anchor::attach(anchor_);
    std::weak_ptr<Anchor> weak = anchor_;
    QObject::connect(
        context, &QObject::destroyed, context,
        [weak] {
            if (auto anchor = weak.lock()) {
                anchor->forget();
            }
        },
        Qt::DirectConnection);
}

void QtMainScheduler::post(std::function<void()> work) {
    anchor_->invoke(std::move(work));
}

WorkHandle QtMainScheduler::postAfter(Duration delay, std::function<void()> work) {
    WorkHandle handle = WorkHandle::make();
    const auto ms = toMilliseconds(delay);
    // Hop to the context's thread first: a single-shot timer belongs to the calling thread.
    std::weak_ptr<Anchor> weak = anchor_;
    const bool queued = anchor_->invoke([weak, ms, handle, work = std::move(work)]() mutable {
        auto anchor = weak.lock();
        QObject* context = anchor ? anchor->contextOnItsThread() : nullptr;
        if (context == nullptr || !handle.isPending()) {
            return;
        }
        // Precise: above two seconds Qt's default timer may fire up to a twentieth early, which
        // would cut the quit's wait for the last sync short.
        QTimer::singleShot(ms, Qt::PreciseTimer, context, [handle, work = std::move(work)] {
            if (handle.begin()) {
                work();
            }
        });
    });
    if (!queued) {
        handle.cancel();
    }
    return handle;
}

std::unique_ptr<ScheduledTimer> QtMainScheduler::scheduleRepeating(Duration interval,
                                                                   std::function<void()> action) {
    auto state = std::make_shared<RepeatingState>();
    state->action = std::move(action);
    const auto ms = toMilliseconds(interval);
    if (QObject* context = anchor_->contextOnItsThread()) {
        startTimer(context, state, ms);
    } else {
        // The timer must live on the context's thread, so it is made there.
        std::weak_ptr<Anchor> weak = anchor_;
        anchor_->invoke([weak, state, ms] {
            if (auto anchor = weak.lock()) {
                if (QObject* context = anchor->contextOnItsThread()) {
                    startTimer(context, state, ms);
                }
            }
        });
    }
    return std::make_unique<QtRepeatingTimer>(anchor_, state);
}

}  // namespace quorvel
