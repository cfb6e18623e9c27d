/*
 * Stands in for the tracking service in shell tests. Commands append their own name to a string
 * list that the test also holds, so the test can check which calls came and in what order.
 * Snapshot reads and subscriptions leave no entry; they are served from a subject that starts with
 * a default snapshot.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/services/WorkTrackingServiceProtocol.h"

namespace quorvel::test {

/// Records what the shell asks of the tracking service, in order, into a shared journal.
class RecordingTrackingService final : public WorkTrackingServiceProtocol {
  public:
    // The journal must not be null: the commands dereference it unchecked.
    explicit RecordingTrackingService(std::shared_ptr<std::vector<std::string>> journal)
        : journal_(std::move(journal)), subject_(TrackingSnapshot{}) {}

    Subscription subscribeSnapshots(std::function<void(const TrackingSnapshot&)> receive) override {
        return subject_.subscribe(std::move(receive));
    }
    TrackingSnapshot currentSnapshot() override { return subject_.value(); }
    Subscription subscribeTickFailure(
        std::function<void(const std::exception_ptr&)> receive) override {
        // Reports "no failure" at once, inside the call, and keeps no receiver, so later failures
        // cannot be simulated.
        receive(nullptr);
        return {};
    }
    void enableTracking() override { journal_->push_back("enableTracking"); }
    // The id is dropped, so a test sees the switch but not its target.
    void switchProject(const Uuid&) override { journal_->push_back("switchProject"); }
    void resumeFromPause() override { journal_->push_back("resumeFromPause"); }
    void createProject(const std::string&, const std::string&, const std::string&,
                       const std::string&) override {
        journal_->push_back("createProject");
    }
    void stopForTermination() override { journal_->push_back("stopForTermination"); }

  private:
    std::shared_ptr<std::vector<std::string>> journal_;
    CurrentValueSubject<TrackingSnapshot> subject_;
};

}  // namespace quorvel::test
