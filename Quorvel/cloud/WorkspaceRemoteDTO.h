#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/model/Uuid.h"
#include "core/model/Workspace.h"

namespace quorvel {

/// One row of "workspaces" (read only). Plain value; any thread.
struct WorkspaceRemoteDTO {
    Uuid id;
    std::string name;
    std::string workspaceType;
    /// "Europe/Berlin" when the column is missing or null; any other text is kept as it is.
    std::string timezone;

    /// Throws DecodingError when id, name or workspace_type is missing, null or mistyped.
    static WorkspaceRemoteDTO fromJson(const nlohmann::json& row);
    nlohmann::json toJson() const;
    /// "PERSONAL" and "SYSTEM" exactly; any other type text is an organization.
    Workspace toWorkspace() const;

    friend bool operator==(const WorkspaceRemoteDTO&, const WorkspaceRemoteDTO&) = default;
};

}  // namespace quorvel
