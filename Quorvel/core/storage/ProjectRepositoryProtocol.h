#pragma once

#include <cstddef>
#include <vector>

#include "core/model/Project.h"

namespace quorvel {

class ProjectRepositoryProtocol {
  public:
    virtual ~ProjectRepositoryProtocol() = default;
    /// The full list with both built-ins repaired (which may write the list back).
    virtual std::vector<Project> fetchAll() = 0;
    virtual void save(const Project& project) = 0;
    virtual void markRecentlyUsed(const Uuid& id) = 0;
    /// Newest first, built-ins left out, at most `limit`.
    virtual std::vector<Uuid> recentProjectIds(std::size_t limit) = 0;
    virtual void clear() = 0;
};

}  // namespace quorvel
