#pragma once

#include <memory>
#include <string_view>

#include "core/storage/KeyValueStorageProtocol.h"
#include "core/storage/SyncStateRepositoryProtocol.h"

namespace quorvel {

inline constexpr std::string_view kSyncStateKey = "com.quorvel.syncState";

/// Nothing removes the record: it outlives sign-out and the local wipe.
class SyncStateRepository final : public SyncStateRepositoryProtocol {
  public:
    explicit SyncStateRepository(std::shared_ptr<KeyValueStorageProtocol> storage)
        : storage_(std::move(storage)) {}

    SyncState load() override;
    void save(const SyncState& state) override;

  private:
    std::shared_ptr<KeyValueStorageProtocol> storage_;
};

}  // namespace quorvel
