#pragma once

#include "core/model/TrackingState.h"
#include "core/model/WorkDay.h"

namespace quorvel {

/// What a tick returns and the tracking service publishes.
struct TrackingSnapshot {
    WorkDay workDay;
    TrackingState state;

    friend bool operator==(const TrackingSnapshot&, const TrackingSnapshot&) = default;
};

}  // namespace quorvel
