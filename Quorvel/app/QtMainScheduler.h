#pragma once

#include <QObject>
#include <memory>

#include "core/MainScheduling.h"

namespace quorvel {

/// The core's main run loop on Qt's event loop. Every call is safe from any thread: work and
/// timers are created, fired and stopped on the thread that owns `context` (the GUI thread).
/// Once `context` is gone, posts are dropped and timers stay silent.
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
