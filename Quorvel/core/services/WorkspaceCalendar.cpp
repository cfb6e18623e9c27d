/*
 * Reads the workspace list on each call, so a changed zone counts from the next call on.
 */
#include "core/services/WorkspaceCalendar.h"

#include <algorithm>

namespace quorvel {

Calendar workspaceCalendar(WorkspaceRepositoryProtocol& workspaces, const Uuid& workspaceId,
                           const Calendar& fallback) {
    // Declared outside the try so that only the read is guarded.
    std::vector<Workspace> stored;
    try {
        stored = workspaces.fetchAll();
    } catch (const std::exception&) {
        return fallback;
    }
    auto it = std::find_if(stored.begin(), stored.end(),
                           [&](const Workspace& w) { return w.id == workspaceId; });
    if (it == stored.end()) {
        return fallback;
    }
    // A zone text that yields no calendar gives a copy of the fallback.
    return Calendar::withTimeZone(it->timezone).value_or(fallback);
}

}  // namespace quorvel
