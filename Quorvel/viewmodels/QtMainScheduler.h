#pragma once

#include <QObject>
#include <memory>

#include "core/concurrency/MainScheduling.h"

namespace quorvel {

/// The core's main run loop on Qt's event loop. Every call is safe from any thread: work and
/// timers are created, fired and stopped on the thread that owns `context` (the GUI thread).
/// Once `context` is gone, posts are dropped and timers stay silent.
/// A repeating timer whose interval is a whole multiple of a running one's fires together with
/// that one, at every n-th of its firings, so the two share a wake-up (the sync timer's minute
/// rides on the 2-second heartbeat), whichever of the two was scheduled first: a firing may
/// come up to the shorter interval sooner than it would on its own, and it goes on at its own
/// interval should the other stop. Work posted on the GUI thread while a timer fires runs right
/// after that firing, in the same pass of the loop and in the order it was posted.
class QtMainScheduler final : public MainScheduling {
  public:
    /// `context` anchors every posted item and timer to its thread (the GUI thread). Built on
    /// that thread.
    explicit QtMainScheduler(QObject* context);

    void post(std::function<void()> work) override;
    WorkHandle postAfter(Duration delay, std::function<void()> work) override;
    std::unique_ptr<ScheduledTimer> scheduleRepeating(Duration interval,
                                                      std::function<void()> action) override;

    /// The context, shared with the timers so that each can hop to its thread.
    class Anchor;

  private:
    std::shared_ptr<Anchor> anchor_;
};

}  // namespace quorvel
