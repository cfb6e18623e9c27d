/*
 * Stands in for the tracking and project services so that view model tests can run without
 * storage. An action on the tracking fake first goes into a call log, may then throw a preset
 * exception, and otherwise changes a copy of the current snapshot and sends it through the subject
 * that subscribers and currentSnapshot() share. The project fake answers from a plain vector that
 * tests fill directly, and counts how often it is read.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/CurrentValueSubject.h"
#include "core/services/ProjectServiceProtocol.h"
#include "core/services/WorkTrackingServiceProtocol.h"

namespace quorvel::test {

/// A tracking service that records the actions it is asked for and, unless told to fail,
/// carries them out on its snapshot the simple way and publishes it.
class FakeWorkTrackingService final : public WorkTrackingServiceProtocol {
  public:
    explicit FakeWorkTrackingService(TrackingSnapshot initial = {}) : subject(std::move(initial)) {}

    Subscription subscribeSnapshots(std::function<void(const TrackingSnapshot&)> receive) override {
        return subject.subscribe(std::move(receive));
    }
    TrackingSnapshot currentSnapshot() override { return subject.value(); }
    Subscription subscribeTickFailure(
        std::function<void(const std::exception_ptr&)> receive) override {
        return tickFailure.subscribe(std::move(receive));
    }

    void enableTracking() override {
        record("enableTracking");
        auto snapshot = subject.value();
        snapshot.state.isEnabled = true;
        subject.send(snapshot);
    }
    // The pause keeps the project it interrupts: switching from Alpha to the pause project stores
    // Alpha's id, which resumeFromPause() later takes back. Other switches leave the stored id as
    // it is.
    void switchProject(const Uuid& projectId) override {
        record("switchProject " + projectId.uuidString());
        auto snapshot = subject.value();
        if (projectId == Project::pauseProjectId) {
            snapshot.state.lastActiveProjectIdBeforePause = snapshot.state.activeProjectId;
        }
        snapshot.state.activeProjectId = projectId;
        subject.send(snapshot);
    }
    void resumeFromPause() override {
        record("resumeFromPause");
        auto snapshot = subject.value();
        // Without a stored id the work-time project becomes active, so a resume with nothing to
        // return to still ends in a project.
        snapshot.state.activeProjectId =
            snapshot.state.lastActiveProjectIdBeforePause.value_or(Project::workTimeProjectId);
        snapshot.state.lastActiveProjectIdBeforePause.reset();
        subject.send(snapshot);
    }
    // Logs the arguments joined with bars and publishes nothing, so the new project appears
    // neither in the snapshot nor in FakeProjectService.
    void createProject(const std::string& name, const std::string& colorHex,
                       const std::string& customer, const std::string& notes) override {
        record("createProject " + name + "|" + colorHex + "|" + customer + "|" + notes);
    }
    // Goes round record(), so a set failure does not make it throw.
    void stopForTermination() override { calls.push_back("stopForTermination"); }

    void publish(const TrackingSnapshot& snapshot) { subject.send(snapshot); }

    /// Thrown by every action while set, after the call is recorded.
    std::exception_ptr failure;
    std::vector<std::string> calls;
    CurrentValueSubject<TrackingSnapshot> subject;
    /// What the ticks fail with; null while they succeed.
    CurrentValueSubject<std::exception_ptr> tickFailure{nullptr};

  private:
    // Must come first in an action: a throw then leaves the snapshot untouched while the call is
    // still in the log.
    void record(std::string call) {
        calls.push_back(std::move(call));
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
};

/// Projects of one workspace held in memory, listed the way the real service lists them.
class FakeProjectService final : public ProjectServiceProtocol {
  public:
    std::vector<Project> selectableProjects() override {
        ++reads;
        std::vector<Project> result;
        std::copy_if(projects.begin(), projects.end(), std::back_inserter(result),
                     [](const Project& p) { return !p.isDefault && !p.isArchived; });
        return result;
    }
    // Archived projects are included here, unlike in selectableProjects().
    std::vector<Project> customProjects() override {
        ++reads;
        std::vector<Project> result;
        std::copy_if(projects.begin(), projects.end(), std::back_inserter(result),
                     [](const Project& p) { return !p.isDefault; });
        return result;
    }
    // Follows the order of recentIds, not of projects. Ids that are unknown, archived or default
    // are skipped without using up the limit: ids b, x, a with an unknown x and limit 2 give b, a.
    std::vector<Project> recentProjects(std::size_t limit) override {
        ++reads;
        std::vector<Project> result;
        for (const auto& id : recentIds) {
            auto found = std::find_if(projects.begin(), projects.end(), [&](const Project& p) {
                return p.id == id && !p.isDefault && !p.isArchived;
            });
            if (found != projects.end() && result.size() < limit) {
                result.push_back(*found);
            }
        }
        return result;
    }
    // The two built-in projects are found although they need not be in the vector; archived
    // projects are found too.
    std::optional<Project> project(const Uuid& id) override {
        ++reads;
        for (const auto& builtIn : {Project::workTimeProject(), Project::pauseProject()}) {
            if (builtIn.id == id) {
                return builtIn;
            }
        }
        auto found = std::find_if(projects.begin(), projects.end(),
                                  [&](const Project& p) { return p.id == id; });
        if (found == projects.end()) {
            return std::nullopt;
        }
        return *found;
    }
    // Both edits refuse, leave the vector as it is and do not count as reads.
    bool setArchived(const Uuid&, bool) override { return false; }
    bool updateProject(const Uuid&, const std::string&, const std::string&, const std::string&,
                       const std::string&) override {
        return false;
    }

    /// Adds a custom project and returns it.
    Project add(std::string name, std::string colorHex = "4C8FBF", bool archived = false) {
        Project project;
        project.id = Uuid::random();
        project.name = std::move(name);
        project.colorHex = std::move(colorHex);
        project.isArchived = archived;
        projects.push_back(project);
        // recentIds is not touched, so a test that needs recent projects fills it with the
        // returned ids.
        return project;
    }

    std::vector<Project> projects;
    std::vector<Uuid> recentIds;
    /// How often the projects were read.
    int reads = 0;
};

}  // namespace quorvel::test
