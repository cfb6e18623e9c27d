/*
 * Rewrites the texts of a stored project, and only when at least one of them differs. The input is
 * validated before the record lock is taken, so rejected texts never hold up a sync run. Fields
 * the form does not cover keep the values just read under the lock.
 */
#include "core/usecases/UpdateProjectUseCase.h"

#include "core/services/CustomProjectLookup.h"

namespace quorvel {

UpdateProjectUseCase::UpdateProjectUseCase(
    std::shared_ptr<ProjectRepositoryProtocol> projectRepository,
    std::shared_ptr<ClockProviding> clock, std::shared_ptr<RecordLocking> recordLock)
    : projectRepository_(std::move(projectRepository)),
      clock_(std::move(clock)),
      recordLock_(std::move(recordLock)) {}

Project UpdateProjectUseCase::execute(const Uuid& projectId, std::string_view name,
                                      std::string_view colorHex, std::string_view customer,
                                      std::string_view notes) {
    const Date now = clock_->now();
    auto fields = Project::validatedFields(name, colorHex, customer, notes);
    // A sync run may rewrite the project between our read and our write.
    auto lock = recordLock_->lockRecords();
    Project project = customProject(*projectRepository_, projectId);
    // Name, customer and notes are compared in their validated form, the colour as passed in, just
    // as they would be stored. Saving an unchanged form therefore writes nothing and leaves
    // updatedAt alone.
    if (project.name == fields.name && project.colorHex == colorHex &&
        project.customer == fields.customer && project.notes == fields.notes) {
        return project;
    }
    project.name = std::move(fields.name);
    project.colorHex = std::string(colorHex);
    project.customer = std::move(fields.customer);
    project.notes = std::move(fields.notes);
    project.updatedAt = now;
    projectRepository_->save(project);
    return project;
}

}  // namespace quorvel
