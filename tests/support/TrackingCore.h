#pragma once

#include <memory>
#include <vector>

#include "core/ports/LoginItemManaging.h"
#include "core/services/SettingsService.h"
#include "core/storage/DeviceEntryRepository.h"
#include "core/storage/ProjectRepositoryProtocol.h"
#include "core/storage/TimeEntryRepository.h"
#include "core/storage/TrackingStateRepository.h"
#include "core/storage/WorkspaceRepository.h"
#include "core/usecases/CloseRunningEntriesUseCase.h"
#include "core/usecases/CreateProjectUseCase.h"
#include "core/usecases/EnableAutoLaunchUseCase.h"
#include "core/usecases/EnableTrackingUseCase.h"
#include "core/usecases/EndLeftRunningEntryUseCase.h"
#include "core/usecases/ProcessTickUseCase.h"
#include "core/usecases/ResumeFromPauseUseCase.h"
#include "core/usecases/SwitchProjectUseCase.h"
#include "support/Fakes.h"
#include "support/InMemoryStorage.h"

namespace quorvel::test {

/// Records what the login item was asked to do.
class RecordingLoginItem final : public LoginItemManaging {
  public:
    void setEnabled(bool enabled) override { requests.push_back(enabled); }
    LoginItemStatus status() override {
        return !requests.empty() && requests.back() ? LoginItemStatus::enabled
                                                    : LoginItemStatus::notRegistered;
    }
    std::vector<bool> requests;
};

/// The tracking core on one in-memory store with a fake clock and lock probe: the
/// repositories and every tracking use case (the closing ones of quit, sign-out and sync too),
/// wired as the app wires them.
struct TrackingCore {
    explicit TrackingCore(Date start);

    /// Inserts or replaces a project of the stored list.
    void storeProject(const Project& project);
    /// A project of the list; none when it is not stored.
    std::optional<Project> storedProject(const Uuid& id);
    /// Makes the stored project list undecodable.
    void damageProjectList();
    /// Makes writes of the recently-used list fail.
    void failRecentListWrites();
    /// The recently-used ids as stored, built-ins included, newest first.
    std::vector<Uuid> recentIds();

    /// Stores the state with an open entry of the project started at `start` (saved too).
    TimeEntry startEntry(const Uuid& projectId, Date start,
                         std::optional<Uuid> workspaceId = std::nullopt);

    std::shared_ptr<InMemoryStorage> storage = std::make_shared<InMemoryStorage>();
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<FakeScreenLock> screenLock = std::make_shared<FakeScreenLock>();
    std::shared_ptr<RecordingLoginItem> loginItem = std::make_shared<RecordingLoginItem>();
    std::shared_ptr<RecordingLogger> settingsLog = std::make_shared<RecordingLogger>();
    std::shared_ptr<RecordingLogger> tickLog = std::make_shared<RecordingLogger>();
    std::shared_ptr<RecordingLogger> closeLog = std::make_shared<RecordingLogger>();
    std::shared_ptr<SettingsService> settings;

    std::shared_ptr<TimeEntryRepository> entries;
    std::shared_ptr<TrackingStateRepository> states;
    std::shared_ptr<WorkspaceRepository> workspaces;
    std::shared_ptr<ProjectRepositoryProtocol> projects;
    std::shared_ptr<DeviceEntryRepository> devices;

    std::shared_ptr<ProcessTickUseCase> tick;
    std::shared_ptr<EnableTrackingUseCase> enableTracking;
    std::shared_ptr<EnableAutoLaunchUseCase> enableAutoLaunch;
    std::shared_ptr<SwitchProjectUseCase> switchProject;
    std::shared_ptr<ResumeFromPauseUseCase> resumeFromPause;
    std::shared_ptr<CreateProjectUseCase> createProject;
    std::shared_ptr<CloseRunningEntriesUseCase> closeRunningEntries;
    std::shared_ptr<EndLeftRunningEntryUseCase> endLeftRunningEntry;
};

/// A project of the default workspace with a random id.
Project makeProject(std::string name, Uuid workspaceId = Workspace::systemWorkspaceId,
                    bool archived = false);

}  // namespace quorvel::test
