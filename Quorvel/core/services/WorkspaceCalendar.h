#pragma once

#include "core/model/Calendar.h"
#include "core/storage/WorkspaceRepositoryProtocol.h"

namespace quorvel {

/// The calendar the days of a workspace are counted in: that of its stored zone, or `fallback`
/// when the workspace is not stored, its zone is unknown or the list cannot be read (an
/// unreadable list only costs the workspace's own zone, so it is no error).
/// Thread contract: any thread; blocks on the store.
Calendar workspaceCalendar(WorkspaceRepositoryProtocol& workspaces, const Uuid& workspaceId,
                           const Calendar& fallback);

}  // namespace quorvel
