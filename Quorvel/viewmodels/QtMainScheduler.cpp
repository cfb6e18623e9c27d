#include "viewmodels/QtMainScheduler.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvel {

namespace qtmain {

struct Beat;

/// A repeating timer's state, shared by its handle (any thread) and its beat (context thread).
/// Everything but `cancelled` is touched only on the context's thread.
struct RepeatingState {
    std::atomic<bool> cancelled{false};
    std::function<void()> action;
    std::chrono::milliseconds interval{0};
    std::shared_ptr<Beat> beat;
    /// Fires at every `every`-th firing of its beat; `countdown` firings are left until the next.
    int every = 1;
    int countdown = 1;
};

/// One QTimer and the repeating timers that fire with it: the one it was made for at each of its
/// firings, and timers whose interval is a whole multiple of that one's at every n-th, so that
/// they share its wake-ups instead of each waking the process on its own.
struct Beat {
    QPointer<QTimer> timer;
    std::chrono::milliseconds interval{0};
    /// Weak: each timer's handle owns its state, and a state owns its beat.
    std::vector<std::weak_ptr<RepeatingState>> riders;
};

}  // namespace qtmain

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
        self->self_ = self;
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
        if (tAfterBeat != nullptr && context_->thread() == QThread::currentThread()) {
            tAfterBeat->push_back(self_);
            return true;
        }
        QCoreApplication::postEvent(dispatcher_, new QEvent(QEvent::User));
        return true;
    }

    /// Runs the oldest item queued, if any; on the context's thread.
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

    /// Work handed over on the context's thread while a beat fires there runs once the beat has
    /// fired, in the same pass of the event loop: each item there would otherwise cost the loop
    /// another pass (the tick's snapshot on its way to the views, every 2 seconds). Set by the
    /// firing beat, on its thread only; each entry stands for one queued item.
    static thread_local std::vector<std::weak_ptr<Anchor>>* tAfterBeat;

    /// The context when called on its thread while it lives, else null.
    QObject* contextOnItsThread() {
        std::lock_guard lock(mutex_);
        if (context_ == nullptr || context_->thread() != QThread::currentThread()) {
            return nullptr;
        }
        return context_;
    }

    /// The beats of the repeating timers; on the context's thread only.
    std::vector<std::weak_ptr<qtmain::Beat>> beats;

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

    std::weak_ptr<Anchor> self_;
    std::mutex mutex_;
    QObject* context_;
    Dispatcher* dispatcher_ = nullptr;
    std::deque<std::function<void()>> queue_;
};

thread_local std::vector<std::weak_ptr<QtMainScheduler::Anchor>>*
    QtMainScheduler::Anchor::tAfterBeat = nullptr;

namespace {

std::chrono::milliseconds toMilliseconds(MainScheduling::Duration duration) {
    const auto ms = std::chrono::round<std::chrono::milliseconds>(duration);
    return ms.count() < 0 ? std::chrono::milliseconds(0) : ms;
}

using qtmain::Beat;
using qtmain::RepeatingState;

void fire(const std::shared_ptr<Beat>& beat) {
    // A firing may cancel timers or start new ones: it works on the riders of this moment.
    const auto riders = beat->riders;
    for (const auto& rider : riders) {
        const auto state = rider.lock();
        // One that moved to a beat of its own meanwhile fires there.
        if (!state || state->cancelled || state->beat != beat || --state->countdown > 0) {
            continue;
        }
        state->countdown = state->every;
        state->action();
    }
}

std::shared_ptr<Beat> startBeat(QtMainScheduler::Anchor& anchor, QObject* context,
                                std::chrono::milliseconds interval,
                                std::chrono::milliseconds firstIn) {
    auto beat = std::make_shared<Beat>();
    beat->interval = interval;
    auto* timer = new QTimer(context);
    timer->setTimerType(Qt::CoarseTimer);
    std::weak_ptr<Beat> weak = beat;
    QObject::connect(timer, &QTimer::timeout, timer, [weak] {
        if (auto alive = weak.lock()) {
            // After a first firing that came sooner, the beat goes on at its interval.
            if (alive->timer && alive->timer->intervalAsDuration() != alive->interval) {
                alive->timer->setInterval(alive->interval);
            }
            std::vector<std::weak_ptr<QtMainScheduler::Anchor>> handedOver;
            {
                auto* const outer = std::exchange(QtMainScheduler::Anchor::tAfterBeat, &handedOver);
                const auto restore =
                    qScopeGuard([outer] { QtMainScheduler::Anchor::tAfterBeat = outer; });
                fire(alive);
            }
            for (const auto& handedTo : handedOver) {
                if (const auto anchor = handedTo.lock()) {
                    anchor->runOldest();
                }
            }
        }
    });
    timer->start(firstIn);
    beat->timer = timer;
    std::erase_if(anchor.beats, [](const std::weak_ptr<Beat>& known) { return known.expired(); });
    anchor.beats.push_back(beat);
    return beat;
}

/// Running beats whose interval is a whole multiple of `beat`'s go on as its riders, each from
/// where it was (brought forward by less than `beat`'s interval), so that a shorter timer
/// started later shares their wake-ups as well.
void adoptLongerBeats(QtMainScheduler::Anchor& anchor, const std::shared_ptr<Beat>& beat) {
    for (const auto& known : anchor.beats) {
        const auto other = known.lock();
        if (!other || other == beat || !other->timer || other->interval <= beat->interval ||
            other->interval.count() % beat->interval.count() != 0) {
            continue;
        }
        const auto left = std::chrono::milliseconds(std::max(0, other->timer->remainingTime()));
        const int ratio = static_cast<int>(other->interval / beat->interval);
        const int first = std::max(1, static_cast<int>(left / beat->interval));
        other->timer->stop();
        other->timer->deleteLater();
        other->timer = nullptr;
        for (const auto& weak : std::exchange(other->riders, {})) {
            const auto rider = weak.lock();
            if (!rider || rider->cancelled || rider->beat != other) {
                continue;
            }
            // Its next firing comes with the other's `countdown`-th one from now.
            rider->countdown = first + (rider->countdown - 1) * ratio;
            rider->every *= ratio;
            rider->beat = beat;
            beat->riders.push_back(rider);
        }
    }
}

void startTimer(QtMainScheduler::Anchor& anchor, QObject* context,
                const std::shared_ptr<RepeatingState>& state, std::chrono::milliseconds interval) {
    if (state->cancelled) {
        return;
    }
    state->interval = interval;
    // A timer whose interval is a whole multiple of a running one's rides on that one.
    for (const auto& known : anchor.beats) {
        const auto beat = known.lock();
        if (beat && beat->timer && beat->interval.count() > 0 && interval > beat->interval &&
            interval.count() % beat->interval.count() == 0) {
            state->beat = beat;
            state->every = static_cast<int>(interval / beat->interval);
            state->countdown = state->every;
            beat->riders.push_back(state);
            return;
        }
    }
    state->beat = startBeat(anchor, context, interval, interval);
    state->beat->riders.push_back(state);
    adoptLongerBeats(anchor, state->beat);
}

void stopTimer(QtMainScheduler::Anchor& anchor, QObject* context,
               const std::shared_ptr<RepeatingState>& state) {
    const std::shared_ptr<Beat> beat = std::exchange(state->beat, nullptr);
    if (!beat) {
        return;
    }
    std::erase_if(beat->riders, [&](const std::weak_ptr<RepeatingState>& rider) {
        const auto alive = rider.lock();
        return !alive || alive == state;
    });
    // A rider leaves its beat alone; the beat's own timer takes the beat with it.
    if (state->every > 1) {
        return;
    }
    if (QTimer* timer = beat->timer) {
        timer->stop();
        // Deferred so that a timer may be cancelled from inside its own firing.
        timer->deleteLater();
    }
    beat->timer = nullptr;
    // Those that rode on it go on at their own interval, from where they were.
    const auto riders = std::exchange(beat->riders, {});
    for (const auto& weak : riders) {
        const auto rider = weak.lock();
        if (!rider || rider->cancelled) {
            continue;
        }
        const auto left = beat->interval * rider->countdown;
        rider->every = 1;
        rider->countdown = 1;
        rider->beat = startBeat(anchor, context, rider->interval, left);
        rider->beat->riders.push_back(rider);
    }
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
        if (QObject* context = anchor_->contextOnItsThread()) {
            stopTimer(*anchor_, context, state_);
        } else {
            std::weak_ptr<QtMainScheduler::Anchor> weak = anchor_;
            anchor_->invoke([weak, state = state_] {
                if (auto anchor = weak.lock()) {
                    if (QObject* context = anchor->contextOnItsThread()) {
                        stopTimer(*anchor, context, state);
                    }
                }
            });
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
        startTimer(*anchor_, context, state, ms);
    } else {
        // The timer must live on the context's thread, so it is made there.
        std::weak_ptr<Anchor> weak = anchor_;
        anchor_->invoke([weak, state, ms] {
            if (auto anchor = weak.lock()) {
                if (QObject* context = anchor->contextOnItsThread()) {
                    startTimer(*anchor, context, state, ms);
                }
            }
        });
    }
    return std::make_unique<QtRepeatingTimer>(anchor_, state);
}

}  // namespace quorvel
