/*
 * Declares the repository that keeps the tracking state under one fixed key of a shared storage.
 */
#pragma once

#include <memory>

#include "KeyValueStorageProtocol.h"
#include "TrackingStateRepositoryProtocol.h"

namespace quorvel {

// With a different key, load() would miss records already saved and return the initial state.
inline constexpr std::string_view kTrackingStateKey = "com.quorvel.trackingState";

class TrackingStateRepository final : public TrackingStateRepositoryProtocol {
  public:
    explicit TrackingStateRepository(std::shared_ptr<KeyValueStorageProtocol> storage)
        : storage_(std::move(storage)) {}

    TrackingState load() override;
    void save(const TrackingState& state) override;

  private:
    std::shared_ptr<KeyValueStorageProtocol> storage_;
};

}  // namespace quorvel
