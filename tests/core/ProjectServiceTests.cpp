/*
 * Tests the project service on top of a real repository, tracking state and use cases that share
 * one in-memory storage, with a recording logger and a counting sync requester. Queries take the
 * projects and the active workspace from storage and filter one by the other; when a record cannot
 * be read, they log the error and return an empty or fallback result instead of throwing. Edits
 * run through the use cases, report success as a bool and request a sync only when they succeed.
 */
#include <gtest/gtest.h>

#include "core/services/ProjectService.h"
#include "core/storage/ProjectRepository.h"
#include "core/storage/TrackingStateRepository.h"
#include "support/Dates.h"
#include "support/Fakes.h"
#include "support/InMemoryStorage.h"

namespace quorvel {
namespace {

const Uuid kActive = Uuid::fromLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const Uuid kOther = Uuid::fromLiteral("BBBBBBBB-0000-0000-0000-000000000001");

// Keeps the order, so comparing names also pins the order of the list.
std::vector<std::string> names(const std::vector<Project>& projects) {
    std::vector<std::string> result;
    for (const auto& p : projects) {
        result.push_back(p.name);
    }
    return result;
}

class ProjectServiceTest : public ::testing::Test {
  protected:
    // Saves through the repository and not the service, so setting up projects requests no sync.
    Project add(std::string name, Uuid workspace, bool archived = false) {
        Project p{Uuid::random(),
                  std::move(name),
                  "123ABC",
                  false,
                  archived,
                  "",
                  "",
                  test::at("2024-05-01 10:00:00"),
                  workspace};
        repository->save(p);
        return p;
    }
    // Loads the state first so that its other fields are kept. Passing nullopt means that no
    // workspace is active.
    void activate(std::optional<Uuid> workspace) {
        auto state = states->load();
        state.activeWorkspaceId = workspace;
        states->save(state);
    }

    std::shared_ptr<test::InMemoryStorage> storage = std::make_shared<test::InMemoryStorage>();
    std::shared_ptr<ProjectRepository> repository = std::make_shared<ProjectRepository>(storage);
    std::shared_ptr<TrackingStateRepository> states =
        std::make_shared<TrackingStateRepository>(storage);
    std::shared_ptr<test::FakeClock> clock =
        std::make_shared<test::FakeClock>(test::at("2024-06-01 09:00:00"));
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    std::shared_ptr<test::CountingSyncRequester> sync =
        std::make_shared<test::CountingSyncRequester>();
    // Must stay the last member: members are initialised in declaration order, and this one copies
    // the pointers declared above.
    ProjectService service{ProjectService::Dependencies{
        .repository = repository,
        .archiveProjectUseCase =
            std::make_shared<ArchiveProjectUseCase>(repository, clock, storage),
        .updateProjectUseCase = std::make_shared<UpdateProjectUseCase>(repository, clock, storage),
        .syncRequester = sync,
        .logger = logger,
        .trackingStateRepository = states}};
};

TEST_F(ProjectServiceTest, ListsOnlyTheActiveAndTheDefaultWorkspace) {
    const Project mine = add("Mine", kActive);
    const Project shared = add("Shared", Workspace::systemWorkspaceId);
    const Project foreign = add("Foreign", kOther);
    const Project archived = add("Old", kActive, true);
    activate(kActive);

    // The built-ins come first because the first save stored them ahead of the added project.
    EXPECT_EQ(names(service.allProjects()),
              (std::vector<std::string>{"Arbeitszeit", "Pause", "Mine", "Shared", "Old"}));
    // Selectable projects leave out built-ins and archived ones, while custom projects leave out
    // only the built-ins.
    EXPECT_EQ(names(service.selectableProjects()), (std::vector<std::string>{"Mine", "Shared"}));
    EXPECT_EQ(names(service.customProjects()), (std::vector<std::string>{"Mine", "Shared", "Old"}));
    EXPECT_EQ(service.project(mine.id), mine);
    // Looking up by id still finds an archived project, but not one of a foreign workspace.
    EXPECT_EQ(service.project(archived.id), archived);
    EXPECT_EQ(service.project(Project::pauseProjectId), Project::pauseProject());
    EXPECT_EQ(service.project(foreign.id), std::nullopt);

    // Without an active workspace the filter is off, and the foreign project appears.
    activate(std::nullopt);
    EXPECT_EQ(names(service.selectableProjects()),
              (std::vector<std::string>{"Mine", "Shared", "Foreign"}));
    EXPECT_EQ(service.project(foreign.id), foreign);
    EXPECT_TRUE(logger->errors.empty());
}

TEST_F(ProjectServiceTest, BuiltInsStayListedWhateverTheirStoredWorkspace) {
    Project work = Project::workTimeProject();
    // The repository does not repair a built-in's workspace, so this value stays stored and the
    // service itself has to exempt built-ins from the filter.
    work.workspaceId = kOther;
    repository->save(work);
    activate(kActive);
    EXPECT_EQ(service.project(Project::workTimeProjectId), work);
}

TEST_F(ProjectServiceTest, RecentProjectsApplyTheLimitBeforeDroppingArchivedAndForeign) {
    const Project a = add("A", kActive);
    const Project b = add("B", kActive, true);
    const Project c = add("C", kOther);
    const Project d = add("D", Workspace::systemWorkspaceId);
    const Project e = add("E", kActive);
    storage->save(std::vector<Uuid>{Project::pauseProjectId, a.id, b.id, Project::workTimeProjectId,
                                    c.id, d.id, e.id},
                  kRecentProjectIdsKey);
    activate(kActive);

    // Without the built-ins the recent ids are A, B, C, D, E. A limit of 4 takes A to D, then
    // archived B and foreign C drop out; E does not move up to fill the gap.
    EXPECT_EQ(names(service.recentProjects(4)), (std::vector<std::string>{"A", "D"}));
    EXPECT_EQ(names(service.recentProjects(8)), (std::vector<std::string>{"A", "D", "E"}));
}

TEST_F(ProjectServiceTest, UnreadableRecordsAreLoggedAndFallBack) {
    const Project mine = add("Mine", Workspace::systemWorkspaceId);
    repository->markRecentlyUsed(mine.id);
    storage->putData(std::string(kProjectsKey), "{broken");

    EXPECT_TRUE(service.selectableProjects().empty());
    EXPECT_TRUE(service.customProjects().empty());
    EXPECT_TRUE(service.recentProjects(4).empty());
    // A built-in can be answered from its fixed definition even when the list is unreadable; a
    // custom project cannot.
    EXPECT_EQ(service.project(Project::workTimeProjectId), Project::workTimeProject());
    EXPECT_EQ(service.project(mine.id), std::nullopt);
    // Guards the loop below, which would pass without checking anything if no error had been
    // logged.
    ASSERT_FALSE(logger->errors.empty());
    for (const auto& line : logger->errors) {
        EXPECT_EQ(line, "ProjectService Fehler: decodingFailed");
    }
    EXPECT_EQ(storage->rawData(std::string(kProjectsKey)), "{broken");
}

TEST_F(ProjectServiceTest, UnreadableTrackingStateOrRecentListAreLoggedToo) {
    add("Mine", Workspace::systemWorkspaceId);
    // Valid JSON, but it does not decode as a tracking state. The project list is intact, yet it
    // is not returned unfiltered when the active workspace is unknown.
    storage->putData(std::string(kTrackingStateKey), "[]");
    EXPECT_TRUE(service.selectableProjects().empty());
    EXPECT_EQ(logger->errors, (std::vector<std::string>{"ProjectService Fehler: decodingFailed"}));

    // With no record the state loads without error, which leaves the recent list as the only
    // damaged record.
    storage->remove(std::string(kTrackingStateKey));
    storage->putData(std::string(kRecentProjectIdsKey), R"(["not-a-uuid"])");
    EXPECT_TRUE(service.recentProjects(4).empty());
    EXPECT_EQ(logger->errors.size(), 2u);
    // Damage to the recent list does not affect the queries that never read it.
    EXPECT_EQ(names(service.selectableProjects()), (std::vector<std::string>{"Mine"}));
}

TEST_F(ProjectServiceTest, EditsRequestASyncOnlyWhenTheySucceed) {
    const Project mine = add("Mine", kActive);
    activate(kActive);

    EXPECT_TRUE(service.setArchived(mine.id, true));
    EXPECT_TRUE(service.project(mine.id)->isArchived);
    // The project is archived by now, and its texts can still be edited.
    EXPECT_TRUE(service.updateProject(mine.id, " Meins ", "abcdef", "", ""));
    EXPECT_EQ(service.project(mine.id)->name, "Meins");
    EXPECT_EQ(sync->count, 2);
    EXPECT_TRUE(logger->errors.empty());

    // Three kinds of failure follow: an invalid colour, a built-in and an unknown id. Each returns
    // false and logs one line, and the sync count stays at 2.
    EXPECT_FALSE(service.updateProject(mine.id, "Meins", "#abcdef", "", ""));
    EXPECT_FALSE(service.setArchived(Project::pauseProjectId, true));
    EXPECT_FALSE(service.setArchived(Uuid::random(), true));
    EXPECT_EQ(sync->count, 2);
    EXPECT_EQ(logger->errors, (std::vector<std::string>{
                                  "ProjectService Fehler: invalidColorHex",
                                  "ProjectService Fehler: projectNotFound",
                                  "ProjectService Fehler: projectNotFound",
                              }));
}

}  // namespace
}  // namespace quorvel
