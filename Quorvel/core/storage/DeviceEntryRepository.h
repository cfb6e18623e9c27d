#pragma once

#include <memory>
#include <string_view>

#include "core/storage/DeviceEntryRepositoryProtocol.h"
#include "core/storage/KeyValueStorageProtocol.h"

namespace quorvel {

inline constexpr std::string_view kDeviceEntriesKey = "com.quorvel.deviceEntries";

json::Json encodeRecord(const DeviceEntry& entry);
DeviceEntry decodeRecord(const json::Json& object, std::type_identity<DeviceEntry>);

/// The entries this device opened, under "com.quorvel.deviceEntries": an array of {"id","day"}
/// objects ("away": true when not stored here, "end" once it ended here), oldest first. At most
/// `kLimit` are kept: beyond it the oldest ended entries go first, then the oldest of the rest,
/// so that the ones still running somewhere outlast the ended ones.
/// Thread contract: any thread; blocks only on the store.
class DeviceEntryRepository final : public DeviceEntryRepositoryProtocol {
  public:
    explicit DeviceEntryRepository(std::shared_ptr<KeyValueStorageProtocol> storage)
        : storage_(std::move(storage)) {}

    std::optional<std::vector<DeviceEntry>> load() override;
    void save(const std::vector<DeviceEntry>& entries) override;

    static constexpr std::size_t kLimit = 100;

  private:
    std::shared_ptr<KeyValueStorageProtocol> storage_;
};

}  // namespace quorvel
