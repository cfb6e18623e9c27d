#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/model/Project.h"

namespace quorvel {

/// Read access to the projects of the active workspace. Never throws.
class ProjectServiceProtocol {
  public:
    virtual ~ProjectServiceProtocol() = default;
    virtual std::vector<Project> selectableProjects() = 0;
    virtual std::vector<Project> customProjects() = 0;
    virtual std::vector<Project> recentProjects(std::size_t limit) = 0;
    virtual std::optional<Project> project(const Uuid& id) = 0;
    /// Archives or unarchives a project; false when that failed (logged).
    virtual bool setArchived(const Uuid& id, bool archived) = 0;
    /// Renames and recolours a project; false when that failed (logged).
    virtual bool updateProject(const Uuid& id, const std::string& name, const std::string& colorHex,
                               const std::string& customer, const std::string& notes) = 0;
};

}  // namespace quorvel
