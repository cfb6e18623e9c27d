#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>

#include "core/TestSeam.h"

namespace quorvel {

/// A wait in the pipeline that ended because its caller was asked to stop.
class PipelineWaitCancelled : public std::runtime_error {
  public:
    PipelineWaitCancelled() : std::runtime_error("cancelled") {}
};

/// Admits one sync-related operation at a time (a run, the quit flush, the sign-out flush);
/// later callers wait in arrival order and the holder's release hands the pipeline straight
/// to the first of them, so no newcomer can barge in between.
///
/// Thread contract: any worker thread. `acquire` blocks its caller until it holds the
/// pipeline or its stop token is requested; never call it on the main thread. A caller whose
/// acquire returned holds the pipeline and must release it exactly once, also when its stop
/// was requested after the hand-off.
class SerialPipeline {
  public:
    /// Returns once the caller holds the pipeline. A free pipeline is taken at once without
    /// looking at `stop`; otherwise throws PipelineWaitCancelled when `stop` is (or becomes)
    /// requested before the hand-off, leaving the other waiters in their places.
    void acquire(std::stop_token stop = {});
    /// The holder gives the pipeline up: to the first waiter, or free when none waits.
    void release();

    bool isBusy() const;

  private:
    friend struct TestSeam<SerialPipeline>;

    struct Waiter {
        bool granted = false;
    };

    mutable std::mutex mutex_;
    std::condition_variable_any handOff_;
    bool busy_ = false;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace quorvel
