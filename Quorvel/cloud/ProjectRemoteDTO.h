#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/model/Date.h"
#include "core/model/Project.h"
#include "core/model/Uuid.h"

namespace quorvel {

/// One row of "projects". Plain value; any thread.
struct ProjectRemoteDTO {
    Uuid id;
    Uuid userId;
    std::string name;
    std::string colorHex;
    bool isDefault = false;
    bool isArchived = false;
    std::string customer;
    std::string notes;
    Date updatedAt;
    Uuid workspaceId;

    /// All ten columns; throws DecodingError when one is missing, null or mistyped.
    static ProjectRemoteDTO fromJson(const nlohmann::json& row);
    /// All ten columns, UUIDs upper case, dates with milliseconds.
    nlohmann::json toJson() const;
    /// The columns an update may change: name, color_hex, customer, notes, is_archived,
    /// updated_at.
    nlohmann::json editableFieldsJson() const;

    static ProjectRemoteDTO fromProject(const Project& project, const Uuid& userId);
    /// The user id is dropped.
    Project toProject() const;

    friend bool operator==(const ProjectRemoteDTO&, const ProjectRemoteDTO&) = default;
};

}  // namespace quorvel
