/*
 * Builds the default tracking state, with Project::workTimeProjectId as its active project.
 */
#include "TrackingState.h"

#include "Project.h"

namespace quorvel {

TrackingState TrackingState::initial() {
    TrackingState state;
    state.activeProjectId = Project::workTimeProjectId;
    return state;
}

}  // namespace quorvel
