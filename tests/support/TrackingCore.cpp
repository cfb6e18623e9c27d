#include "TrackingCore.h"

#include <algorithm>

namespace quorvel::test {

namespace {

/// Keeps the project list and the recently-used list in memory, with switches to fail.
class MemoryProjectRepository final : public ProjectRepositoryProtocol {
  public:
    std::vector<Project> fetchAll() override {
        if (unreadable) {
            throw StorageError::decodingFailed();
        }
        for (const auto& builtIn : {Project::workTimeProject(), Project::pauseProject()}) {
            if (std::none_of(list.begin(), list.end(),
                             [&](const Project& p) { return p.id == builtIn.id; })) {
                list.push_back(builtIn);
            }
        }
        return list;
    }
    void save(const Project& project) override {
        fetchAll();
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const Project& p) { return p.id == project.id; });
        if (it != list.end()) {
            *it = project;
        } else {
            list.push_back(project);
        }
    }
    void markRecentlyUsed(const Uuid& id) override {
        if (failRecentWrites) {
            throw StorageError::encodingFailed();
        }
        std::erase(recent, id);
        recent.insert(recent.begin(), id);
        if (recent.size() > 8) {
            recent.resize(8);
        }
    }
    std::vector<Uuid> recentProjectIds(std::size_t limit) override {
        std::vector<Uuid> result;
        for (const auto& id : recent) {
            if (id != Project::workTimeProjectId && id != Project::pauseProjectId &&
                result.size() < limit) {
                result.push_back(id);
            }
        }
        return result;
    }
    void clear() override {
        list.clear();
        recent.clear();
    }

    std::vector<Project> list;
    std::vector<Uuid> recent;
    bool unreadable = false;
    bool failRecentWrites = false;
};

MemoryProjectRepository& memory(const std::shared_ptr<ProjectRepositoryProtocol>& projects) {
    return static_cast<MemoryProjectRepository&>(*projects);
}

}  // namespace

TrackingCore::TrackingCore(Date start)
    : clock(std::make_shared<FakeClock>(start)),
      entries(std::make_shared<TimeEntryRepository>(storage)),
      states(std::make_shared<TrackingStateRepository>(storage)),
      workspaces(std::make_shared<WorkspaceRepository>(storage)),
      projects(std::make_shared<MemoryProjectRepository>()) {
    tick = std::make_shared<ProcessTickUseCase>(entries, states, clock, screenLock, workspaces,
                                                storage);
    enableTracking = std::make_shared<EnableTrackingUseCase>(states, clock, storage);
    enableAutoLaunch = std::make_shared<EnableAutoLaunchUseCase>(settings);
    switchProject =
        std::make_shared<SwitchProjectUseCase>(entries, states, projects, clock, storage);
    resumeFromPause =
        std::make_shared<ResumeFromPauseUseCase>(states, projects, switchProject, storage);
    createProject = std::make_shared<CreateProjectUseCase>(projects, states, clock, storage);
}

void TrackingCore::storeProject(const Project& project) {
    projects->save(project);
}

std::optional<Project> TrackingCore::storedProject(const Uuid& id) {
    for (const auto& p : memory(projects).list) {
        if (p.id == id) {
            return p;
        }
    }
    return std::nullopt;
}

void TrackingCore::damageProjectList() {
    memory(projects).unreadable = true;
}

void TrackingCore::failRecentListWrites() {
    memory(projects).failRecentWrites = true;
}

std::vector<Uuid> TrackingCore::recentIds() {
    return memory(projects).recent;
}

TimeEntry TrackingCore::startEntry(const Uuid& projectId, Date start,
                                   std::optional<Uuid> workspaceId) {
    const Date day = defaultTimeZone().startOfDay(start);
    TimeEntry entry{Uuid::random(),
                    projectId,
                    day,
                    start,
                    std::nullopt,
                    TimeEntrySource::automatic,
                    std::nullopt,
                    start,
                    std::nullopt,
                    workspaceId.value_or(Workspace::systemWorkspaceId)};
    entries->save(entry);
    TrackingState state = states->load();
    state.isEnabled = true;
    state.activeProjectId = projectId;
    state.activeEntryId = entry.id;
    state.activeEntryDay = entry.day;
    state.lastTickDate = start;
    state.activeWorkspaceId = workspaceId;
    states->save(state);
    return entry;
}

Project makeProject(std::string name, Uuid workspaceId, bool archived) {
    return Project{Uuid::random(), std::move(name), "336699", false, archived, {}, {},
                   distantPast(),  workspaceId};
}

}  // namespace quorvel::test
