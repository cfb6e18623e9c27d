/*
 * Maps the workspace kinds to their stored texts and back, matching exactly, so "personal" in
 * lower case reads as an organization.
 */
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

enum class WorkspaceType { personal, organization, system };

inline std::string rawValue(WorkspaceType type) {
    switch (type) {
        case WorkspaceType::personal:
            return "PERSONAL";
        case WorkspaceType::organization:
            return "ORGANIZATION";
        case WorkspaceType::system:
            return "SYSTEM";
    }
    // Reached only by a value outside the three enumerators, e.g. one cast from an integer; the
    // fallback is the same as in workspaceTypeFromRaw.
    return "ORGANIZATION";
}

/// Unknown texts read as an organization, the most restricted kind.
inline WorkspaceType workspaceTypeFromRaw(std::string_view raw) {
    if (raw == "PERSONAL") {
        return WorkspaceType::personal;
    }
    if (raw == "SYSTEM") {
        return WorkspaceType::system;
    }
    return WorkspaceType::organization;
}

}  // namespace quorvel
