#include "core/usecases/CreateProjectUseCase.h"

namespace quorvel {

CreateProjectUseCase::CreateProjectUseCase(
    std::shared_ptr<ProjectRepositoryProtocol> projectRepository,
    std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository,
    std::shared_ptr<ClockProviding> clock, std::shared_ptr<RecordLocking> recordLock)
    : projectRepository_(std::move(projectRepository)),
      stateRepository_(std::move(stateRepository)),
      clock_(std::move(clock)),
      recordLock_(std::move(recordLock)) {}

Project CreateProjectUseCase::execute(std::string_view name, std::string_view colorHex,
                                      std::string_view customer, std::string_view notes) {
    const auto fields = Project::validatedFields(name, colorHex, customer, notes);

    // The workspace is read from the state and the list rewritten in one step, so a sync run
    // can neither move the workspace in between nor drop the new project from the list.
    auto lock = recordLock_->lockRecords();
    const Date now = clock_->now();
    const TrackingState state = stateRepository_->load();
    Project project{
        Uuid::random(), fields.name, std::string(colorHex),
        false,          false,       fields.customer,
        fields.notes,   now,         state.activeWorkspaceId.value_or(Workspace::systemWorkspaceId),
    };
    projectRepository_->save(project);
    return project;
}

}  // namespace quorvel
