/*
 * Keeps the device entries as one list under a single storage key. encodeRecord and decodeRecord
 * fix the JSON shape of one entry, and the repository cuts the list to its limit on saving, not on
 * loading.
 */
#include "DeviceEntryRepository.h"

namespace quorvel {

json::Json encodeRecord(const DeviceEntry& entry) {
    json::Json object = json::Json::object();
    object["id"] = json::encodeUuid(entry.id);
    object["day"] = json::encodeDate(entry.day);
    if (entry.away) {
        object["away"] = true;
    }
    return object;
}

DeviceEntry decodeRecord(const json::Json& object, std::type_identity<DeviceEntry>) {
    // Missing or null reads as false, matching encodeRecord, which writes the key only when true.
    const auto* away = json::optional(object, "away");
    if (away && !away->is_boolean()) {
        throw json::ShapeError("away is not a Bool");
    }
    return DeviceEntry{json::decodeUuid(json::required(object, "id")),
                       json::decodeDate(json::required(object, "day")), away && away->get<bool>()};
}

std::optional<std::vector<DeviceEntry>> DeviceEntryRepository::load() {
    return storage_->load<std::vector<DeviceEntry>>(kDeviceEntriesKey);
}

void DeviceEntryRepository::save(const std::vector<DeviceEntry>& entries) {
    // The list is oldest first, so the cut drops the front: of 103 entries the first 3 go.
    const auto first = entries.size() > kLimit ? entries.end() - kLimit : entries.begin();
    storage_->save(std::vector<DeviceEntry>(first, entries.end()), kDeviceEntriesKey);
}

}  // namespace quorvel
