#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/MainScheduling.h"
#include "core/WorkTrackingServiceProtocol.h"

namespace quorvel::test {

/// A main run loop in virtual time: nothing runs until the test advances it.
class ManualScheduler final : public MainScheduling {
  public:
    void post(std::function<void()> work) override { postAfter(Duration{0}, std::move(work)); }
    WorkHandle postAfter(Duration delay, std::function<void()> work) override {
        WorkHandle handle = WorkHandle::make();
        queue_.push_back({now_ + delay.count(), nextOrder_++,
                          [handle, work = std::move(work)] {
                              if (handle.begin()) {
                                  work();
                              }
                          },
                          0, nullptr});
        return handle;
    }
    std::unique_ptr<ScheduledTimer> scheduleRepeating(Duration interval,
                                                      std::function<void()> action) override {
        auto alive = std::make_shared<bool>(true);
        auto shared = std::make_shared<std::function<void()>>(std::move(action));
        queue_.push_back({now_ + interval.count(), nextOrder_++, [shared] { (*shared)(); },
                          interval.count(), alive});
        return std::make_unique<Timer>(alive);
    }

    /// Runs everything due up to `now + seconds`, in time order.
    void advance(double seconds) {
        const double end = now_ + seconds;
        while (true) {
            auto it = std::min_element(queue_.begin(), queue_.end(), [](auto& a, auto& b) {
                return a.due != b.due ? a.due < b.due : a.order < b.order;
            });
            if (it == queue_.end() || it->due > end) {
                break;
            }
            Item item = std::move(*it);
            queue_.erase(it);
            now_ = item.due;
            if (item.alive && !*item.alive) {
                continue;
            }
            item.work();
            if (item.interval > 0 && item.alive && *item.alive) {
                item.due += item.interval;
                item.order = nextOrder_++;
                queue_.push_back(std::move(item));
            }
        }
        now_ = end;
    }
    double now() const { return now_; }

  private:
    struct Timer final : ScheduledTimer {
        explicit Timer(std::shared_ptr<bool> alive) : alive(std::move(alive)) {}
        ~Timer() override { invalidate(); }
        void invalidate() override { *alive = false; }
        std::shared_ptr<bool> alive;
    };
    struct Item {
        double due;
        long order;
        std::function<void()> work;
        double interval;
        std::shared_ptr<bool> alive;
    };
    std::vector<Item> queue_;
    double now_ = 0;
    long nextOrder_ = 0;
};

/// Records what the shell asks of the tracking service, in order, into a shared journal.
class RecordingTrackingService final : public WorkTrackingServiceProtocol {
  public:
    explicit RecordingTrackingService(std::shared_ptr<std::vector<std::string>> journal)
        : journal_(std::move(journal)), subject_(TrackingSnapshot{}) {}

    Subscription subscribeSnapshots(std::function<void(const TrackingSnapshot&)> receive) override {
        return subject_.subscribe(std::move(receive));
    }
    TrackingSnapshot currentSnapshot() override { return subject_.value(); }
    Subscription subscribeTickFailure(
        std::function<void(const std::exception_ptr&)> receive) override {
        receive(nullptr);
        return {};
    }
    void enableTracking() override { journal_->push_back("enableTracking"); }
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
