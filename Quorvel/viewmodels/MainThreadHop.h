#pragma once

#include <QObject>
#include <concepts>
#include <functional>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "core/concurrency/WorkExecuting.h"

namespace quorvel {

class QtMainScheduler;

/// The one way a view model takes in what workers produce: values published on other threads
/// and the results of work it hands to a worker reach it on its own thread (the main thread),
/// through the event loop, and are dropped once it is gone.
///
/// Thread contract: built on the owner's thread; copies may be used from any thread. What it
/// hands over runs on the owner's thread, never inside the caller; work given to a worker must
/// not touch the owner.
class MainThreadHop {
  public:
    /// `owner` is the view model; what reaches it after its destruction is dropped.
    explicit MainThreadHop(QObject* owner);

    /// Runs `deliver` on the owner's thread later, unless the owner is gone by then.
    void post(std::function<void()> deliver) const;

    /// A receiver for a publisher on any thread: each value is copied over and handed to
    /// `apply` on the owner's thread.
    template <class Value, class Apply>
    std::function<void(const Value&)> deliverTo(Apply apply) const {
        return [hop = *this, apply = std::move(apply)](const Value& value) {
            hop.post([apply, value] { apply(value); });
        };
    }

    /// Runs `work` on `worker` (with the worker's stop token when it takes one), then hands its
    /// result to `done` on the owner's thread, unless the owner is gone by then.
    template <class Work, class Done>
    void runThenCallback(WorkExecuting& worker, Work work, Done done) const {
        worker.post([hop = *this, work = std::move(work), done = std::move(done),
                     stop = worker.stopToken()]() mutable {
            hop.post([done = std::move(done), result = invoke(work, stop)]() mutable {
                done(std::move(result));
            });
        });
    }

  private:
    template <class Work>
    static auto invoke(Work& work, const std::stop_token& stop) {
        if constexpr (std::invocable<Work&, std::stop_token>) {
            return work(stop);
        } else {
            return work();
        }
    }

    std::shared_ptr<QtMainScheduler> main_;
};

}  // namespace quorvel
