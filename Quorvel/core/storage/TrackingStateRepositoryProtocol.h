#pragma once

#include "core/model/TrackingState.h"

namespace quorvel {

class TrackingStateRepositoryProtocol {
  public:
    virtual ~TrackingStateRepositoryProtocol() = default;
    /// The stored state, or the initial one when none is stored.
    virtual TrackingState load() = 0;
    virtual void save(const TrackingState& state) = 0;
};

}  // namespace quorvel
