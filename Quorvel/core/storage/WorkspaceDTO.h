/*
 * Declares the stored shape of a workspace and its conversions to and from the domain type and
 * JSON.
 */
#pragma once

#include <optional>
#include <string>

#include "core/model/Workspace.h"
#include "core/storage/JsonCoding.h"

namespace quorvel {

struct WorkspaceDTO {
    Uuid id;
    std::string name;
    std::string workspaceType;
    std::optional<std::string> timezone;

    static WorkspaceDTO from(const Workspace& workspace);
    Workspace toDomain() const;

    friend bool operator==(const WorkspaceDTO&, const WorkspaceDTO&) = default;
};

json::Json encodeRecord(const WorkspaceDTO& dto);
WorkspaceDTO decodeRecord(const json::Json& object, std::type_identity<WorkspaceDTO>);

}  // namespace quorvel
