#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/storage/CloudDataOwnerRepositoryProtocol.h"
#include "core/storage/KeyValueStorageProtocol.h"

namespace quorvel {

inline constexpr std::string_view kCloudDataOwnerKey = "com.quorvel.cloudDataOwner";
/// Records set aside for an account live under this prefix, the account's slot and their own
/// key: "com.quorvel.parkedCloudData.<UUID>.com.quorvel.projects". A deleted account's slot is
/// "deleted-<UUID>", which no sign-in brings back.
inline constexpr std::string_view kParkedCloudDataPrefix = "com.quorvel.parkedCloudData.";

/// The owner record and the account slots over the key-value store. Records are moved as
/// stored, without decoding, unless both places hold one under the same key (the owner record
/// was lost, say): then the two are merged, each id once with its newer copy.
/// Thread contract: as the protocol; blocks on the store.
class CloudDataOwnerRepository final : public CloudDataOwnerRepositoryProtocol {
  public:
    explicit CloudDataOwnerRepository(std::shared_ptr<KeyValueStorageProtocol> storage)
        : storage_(std::move(storage)) {}

    std::optional<CloudDataOwner> load() override;
    CloudDataHandover handOver(const Uuid& userId) override;
    void markAccountDeleted(const Uuid& userId) override;

    /// The key prefix of the records set aside for the owner.
    static std::string slotPrefix(const CloudDataOwner& owner);

  private:
    void save(const CloudDataOwner& owner);

    std::shared_ptr<KeyValueStorageProtocol> storage_;
};

}  // namespace quorvel
