#pragma once

#include <exception>
#include <functional>
#include <string>

#include "core/concurrency/CurrentValueSubject.h"
#include "core/model/TrackingSnapshot.h"
#include "core/model/Uuid.h"

namespace quorvel {

/// The tracking engine the presentation layer talks to. Main thread only.
class WorkTrackingServiceProtocol {
  public:
    virtual ~WorkTrackingServiceProtocol() = default;
    /// A new subscriber receives the current snapshot at once, then every new one.
    [[nodiscard]] virtual Subscription subscribeSnapshots(
        std::function<void(const TrackingSnapshot&)> receive) = 0;
    virtual TrackingSnapshot currentSnapshot() = 0;
    /// Why the ticks fail (the store cannot be read or written), or null while they succeed. A
    /// new subscriber receives the current value at once, then each change.
    [[nodiscard]] virtual Subscription subscribeTickFailure(
        std::function<void(const std::exception_ptr&)> receive) = 0;
    virtual void enableTracking() = 0;
    /// Pausing is switching to the pause project.
    virtual void switchProject(const Uuid& projectId) = 0;
    virtual void resumeFromPause() = 0;
    virtual void createProject(const std::string& name, const std::string& colorHex,
                               const std::string& customer, const std::string& notes) = 0;
    virtual void stopForTermination() = 0;
};

}  // namespace quorvel
