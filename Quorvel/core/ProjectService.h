#pragma once

#include <memory>

#include "AppLogging.h"
#include "ArchiveProjectUseCase.h"
#include "ProjectRepositoryProtocol.h"
#include "ProjectServiceProtocol.h"
#include "SyncRequesting.h"
#include "TrackingStateRepositoryProtocol.h"
#include "UpdateProjectUseCase.h"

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
