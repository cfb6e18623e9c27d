#pragma once

#include <QObject>
#include <QPointer>

#include "core/MainScheduling.h"

namespace quorvel {

/// The core's main run loop on Qt's event loop. `post` is safe from any thread; the timers
/// are created, fired and cancelled on the thread that owns `context`.
class QtMainScheduler final : public MainScheduling {
  public:
    /// `context` anchors every posted item and timer to its thread (the GUI thread).
    explicit QtMainScheduler(QObject* context);

    void post(std::function<void()> work) override;
    void postAfter(Duration delay, std::function<void()> work) override;
    std::unique_ptr<ScheduledTimer> scheduleRepeating(Duration interval,
                                                      std::function<void()> action) override;

  private:
    QPointer<QObject> context_;
};

}  // namespace quorvel
