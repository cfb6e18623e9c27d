/*
 * Builds a tracking setup in which the repositories and use cases share one in-memory store, so
 * what one use case writes the next one reads. The constructor makes the repositories first and
 * then the use cases that take them. The helper methods go around the use cases: they put
 * projects, an open entry or faults straight into the store, and read it back for checks.
 */
#include "TrackingCore.h"

#include "core/storage/ProjectRepository.h"
#include "core/storage/SettingsRepository.h"

namespace quorvel::test {

// The storage, login item and logs have default initializers in the header and are declared before
// the members that take them here. Moving them below those members would pass on pointers that are
// not yet built.
TrackingCore::TrackingCore(Date start)
    : clock(std::make_shared<FakeClock>(start)),
      settings(std::make_shared<SettingsService>(std::make_shared<SettingsRepository>(storage),
                                                 loginItem, settingsLog)),
      entries(std::make_shared<TimeEntryRepository>(storage)),
      states(std::make_shared<TrackingStateRepository>(storage)),
      workspaces(std::make_shared<WorkspaceRepository>(storage)),
      projects(std::make_shared<ProjectRepository>(storage)),
      devices(std::make_shared<DeviceEntryRepository>(storage)) {
    tick = std::make_shared<ProcessTickUseCase>(
        ProcessTickUseCase::Dependencies{.timeEntryRepository = entries,
                                         .stateRepository = states,
                                         .clock = clock,
                                         .screenLockStatusProvider = screenLock,
                                         .workspaceRepository = workspaces,
                                         .deviceEntryRepository = devices,
                                         .recordLock = storage,
                                         .logger = tickLog});
    enableTracking = std::make_shared<EnableTrackingUseCase>(states, clock, storage);
    enableAutoLaunch = std::make_shared<EnableAutoLaunchUseCase>(settings);
    switchProject =
        std::make_shared<SwitchProjectUseCase>(entries, states, projects, clock, storage);
    // Takes the switch use case built just above; in the opposite order it would be handed a null
    // pointer.
    resumeFromPause =
        std::make_shared<ResumeFromPauseUseCase>(states, projects, switchProject, storage);
    createProject = std::make_shared<CreateProjectUseCase>(projects, states, clock, storage);
    closeRunningEntries = std::make_shared<CloseRunningEntriesUseCase>(
        entries, states, devices, workspaces, clock, closeLog, storage);
    endLeftRunningEntry = std::make_shared<EndLeftRunningEntryUseCase>(entries, states, devices,
                                                                       workspaces, clock, storage);
}

void TrackingCore::storeProject(const Project& project) {
    projects->save(project);
}

std::optional<Project> TrackingCore::storedProject(const Uuid& id) {
    for (const auto& p : projects->fetchAll()) {
        if (p.id == id) {
            return p;
        }
    }
    return std::nullopt;
}

void TrackingCore::damageProjectList() {
    // This is well-formed JSON, so the damage lies in the content: the id is a number and the
    // other fields are absent.
    storage->putData(std::string(kProjectsKey), "[{\"id\":1}]");
}

void TrackingCore::failRecentListWrites() {
    storage->failingSaveKeys.insert(std::string(kRecentProjectIdsKey));
}

std::vector<Uuid> TrackingCore::recentIds() {
    // A list that was never stored reads as empty.
    return storage->load<std::vector<Uuid>>(kRecentProjectIdsKey).value_or(std::vector<Uuid>{});
}

TimeEntry TrackingCore::startEntry(const Uuid& projectId, Date start,
                                   std::optional<Uuid> workspaceId) {
    // The entry's day is the start of its day in the default time zone, not in UTC.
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
    // Loads the state before changing it, so fields not set here keep their stored values.
    TrackingState state = states->load();
    state.isEnabled = true;
    state.activeProjectId = projectId;
    state.activeEntryId = entry.id;
    state.activeEntryDay = entry.day;
    state.lastTickDate = start;
    // Stays empty when no workspace was given, although the entry itself then carries the system
    // workspace's id.
    state.activeWorkspaceId = workspaceId;
    states->save(state);
    return entry;
}

Project makeProject(std::string name, Uuid workspaceId, bool archived) {
    return Project{Uuid::random(), std::move(name), "336699", false, archived, {}, {},
                   distantPast(),  workspaceId};
}

}  // namespace quorvel::test
