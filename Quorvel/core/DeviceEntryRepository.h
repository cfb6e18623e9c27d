#pragma once

#include <memory>
#include <string_view>

#include "DeviceEntryRepositoryProtocol.h"
#include "KeyValueStorageProtocol.h"

namespace quorvel {

inline constexpr std::string_view kDeviceEntriesKey = "com.quorvel.deviceEntries";

json::Json encodeRecord(const DeviceEntry& entry);
DeviceEntry decodeRecord(const json::Json& object, std::type_identity<DeviceEntry>);

/// The entries this device opened, under "com.quorvel.deviceEntries": an array of {"id","day"}
/// objects ("away": true when not stored here), oldest first. Entries that ended leave it; what
/// stays is mostly entries that are not stored here any more and may come back with a sign-in,
/// so the newest `kLimit` are kept.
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
