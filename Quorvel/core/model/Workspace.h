#pragma once

#include <string>

#include "core/model/Calendar.h"
#include "core/model/Uuid.h"
#include "core/model/WorkspaceType.h"

namespace quorvel {

struct Workspace {
    Uuid id;
    std::string name;
    WorkspaceType workspaceType = WorkspaceType::personal;
    /// IANA time-zone identifier; it decides the calendar day of the workspace's entries.
    std::string timezone{kDefaultTimeZoneIdentifier};

    /// The default workspace: built-in projects, entries made with no active workspace, and
    /// records written before workspaces existed.
    static inline const Uuid systemWorkspaceId{};

    friend bool operator==(const Workspace&, const Workspace&) = default;
};

}  // namespace quorvel
