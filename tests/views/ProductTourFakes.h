#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "cloud/ProductTourStatusService.h"

namespace quorvel::test {

/// A tour-status store in memory. `fetchStatus` answers with `failNextFetches` first, then with
/// the stored record (or "not found"); `markCompleted` stores a completed record unless
/// `failSaves` is set. Any thread.
class FakeProductTourStatusService final : public ProductTourStatusServiceProtocol {
  public:
    ProductTourStatusFetchOutcome fetchStatus() override {
        ++fetchCount;
        std::lock_guard lock(mutex_);
        if (failFetches) {
            return ProductTourStatusFetchOutcome::failed();
        }
        return stored ? ProductTourStatusFetchOutcome::found(*stored)
                      : ProductTourStatusFetchOutcome::notFound();
    }
    void markCompleted() override {
        ++markCount;
        std::lock_guard lock(mutex_);
        if (!failSaves) {
            stored =
                ProductTourStatus{.completed = true, .version = 1, .completedAt = std::nullopt};
        }
    }

    void store(std::optional<ProductTourStatus> status) {
        std::lock_guard lock(mutex_);
        stored = status;
    }

    std::atomic<int> fetchCount = 0;
    std::atomic<int> markCount = 0;
    bool failFetches = false;
    bool failSaves = false;
    std::optional<ProductTourStatus> stored;

  private:
    std::mutex mutex_;
};

}  // namespace quorvel::test
