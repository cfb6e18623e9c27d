#pragma once

#include <string>

#include "Date.h"
#include "Uuid.h"
#include "Workspace.h"

namespace quorvel {

struct Project {
    Uuid id;
    /// Stored trimmed.
    std::string name;
    /// Six hexadecimal digits without "#".
    std::string colorHex;
    /// True exactly for the two built-in projects.
    bool isDefault = false;
    bool isArchived = false;
    std::string customer;
    std::string notes;
    Date updatedAt;
    Uuid workspaceId;

    static inline const Uuid workTimeProjectId =
        Uuid::fromLiteral("00000000-0000-0000-0000-000000000001");
    static inline const Uuid pauseProjectId =
        Uuid::fromLiteral("00000000-0000-0000-0000-000000000002");

    friend bool operator==(const Project&, const Project&) = default;
};

}  // namespace quorvel
