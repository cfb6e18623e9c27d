#pragma once

#include "core/storage/ProjectRepositoryProtocol.h"

namespace quorvel {

/// The stored project with this id that the user may edit; built-ins and unknown ids throw
/// projectNotFound.
Project customProject(ProjectRepositoryProtocol& repository, const Uuid& projectId);

}  // namespace quorvel
