/*
 * Builds the starting state: the work-time project active, every other field at its default.
 */
#include "core/model/TrackingState.h"

#include "core/model/Project.h"

namespace quorvel {

TrackingState TrackingState::initial() {
    TrackingState state;
    state.activeProjectId = Project::workTimeProjectId;
    return state;
}

}  // namespace quorvel
