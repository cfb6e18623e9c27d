#pragma once

#include <optional>

#include "core/model/Date.h"
#include "core/model/Uuid.h"

namespace quorvel {

/// The persistent state of tracking.
struct TrackingState {
    bool isEnabled = false;
    std::optional<Date> lastTickDate;
    bool wasScreenLockedAtLastTick = false;
    Uuid activeProjectId;
    /// The open entry and its day, set and cleared together.
    std::optional<Uuid> activeEntryId;
    std::optional<Date> activeEntryDay;
    std::optional<Uuid> lastActiveProjectIdBeforePause;
    std::optional<Uuid> activeWorkspaceId;

    /// What a missing stored state reads as: tracking off, the work-time project active.
    static TrackingState initial();

    friend bool operator==(const TrackingState&, const TrackingState&) = default;
};

}  // namespace quorvel
