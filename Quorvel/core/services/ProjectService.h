#pragma once

#include <memory>

#include "core/ports/AppLogging.h"
#include "core/ports/SyncRequesting.h"
#include "core/services/ProjectServiceProtocol.h"
#include "core/storage/ProjectRepositoryProtocol.h"
#include "core/storage/TrackingStateRepositoryProtocol.h"
#include "core/usecases/ArchiveProjectUseCase.h"
#include "core/usecases/UpdateProjectUseCase.h"

namespace quorvel {

/// The projects of the active workspace for the presentation layer. Never throws: failures are
/// logged and the lists fall back to the built-ins (or to nothing).
class ProjectService final : public ProjectServiceProtocol {
  public:
    struct Dependencies {
        std::shared_ptr<ProjectRepositoryProtocol> repository;
        std::shared_ptr<ArchiveProjectUseCase> archiveProjectUseCase;
        std::shared_ptr<UpdateProjectUseCase> updateProjectUseCase;
        std::shared_ptr<SyncRequesting> syncRequester;
        std::shared_ptr<AppLogging> logger;
        std::shared_ptr<TrackingStateRepositoryProtocol> trackingStateRepository;
    };

    explicit ProjectService(Dependencies dependencies);

    std::vector<Project> selectableProjects() override;
    std::vector<Project> customProjects() override;
    std::vector<Project> recentProjects(std::size_t limit) override;
    std::optional<Project> project(const Uuid& id) override;
    bool setArchived(const Uuid& id, bool archived) override;
    bool updateProject(const Uuid& id, const std::string& name, const std::string& colorHex,
                       const std::string& customer, const std::string& notes) override;

    /// The projects of the active workspace (all of them when none is active), built-ins and
    /// archived ones included.
    std::vector<Project> allProjects();

  private:
    void logError(const std::exception& error);

    std::shared_ptr<ProjectRepositoryProtocol> repository_;
    std::shared_ptr<ArchiveProjectUseCase> archiveProjectUseCase_;
    std::shared_ptr<UpdateProjectUseCase> updateProjectUseCase_;
    std::shared_ptr<SyncRequesting> syncRequester_;
    std::shared_ptr<AppLogging> logger_;
    std::shared_ptr<TrackingStateRepositoryProtocol> trackingStateRepository_;
};

}  // namespace quorvel
