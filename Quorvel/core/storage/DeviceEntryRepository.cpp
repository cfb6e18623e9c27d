/*
 * Codes device entries as compact JSON objects and stores the list under one key, trimming it to
 * the limit on each save. Optional fields are written only when they say something, and decoding
 * reads their absence as the default.
 */
#include "core/storage/DeviceEntryRepository.h"

namespace quorvel {

json::Json encodeRecord(const DeviceEntry& entry) {
    json::Json object = json::Json::object();
    object["id"] = json::encodeUuid(entry.id);
    object["day"] = json::encodeDate(entry.day);
    if (entry.away) {
        object["away"] = true;
    }
    if (entry.end) {
        object["end"] = json::encodeDate(*entry.end);
    }
    return object;
}

DeviceEntry decodeRecord(const json::Json& object, std::type_identity<DeviceEntry>) {
    const auto* away = json::optional(object, "away");
    // One malformed entry throws here and fails the load of the whole list.
    if (away && !away->is_boolean()) {
        throw json::ShapeError("away is not a Bool");
    }
    const auto* end = json::optional(object, "end");
    return DeviceEntry{json::decodeUuid(json::required(object, "id")),
                       json::decodeDate(json::required(object, "day")), away && away->get<bool>(),
                       end ? std::optional(json::decodeDate(*end)) : std::nullopt};
}

std::optional<std::vector<DeviceEntry>> DeviceEntryRepository::load() {
    return storage_->load<std::vector<DeviceEntry>>(kDeviceEntriesKey);
}

void DeviceEntryRepository::save(const std::vector<DeviceEntry>& entries) {
    std::vector<DeviceEntry> kept = entries;
    // The size check comes first because the subtraction is unsigned and would wrap around for a
    // short list.
    std::size_t excess = kept.size() > kLimit ? kept.size() - kLimit : 0;
    for (auto it = kept.begin(); excess > 0 && it != kept.end();) {
        if (it->end) {
            it = kept.erase(it);
            --excess;
        } else {
            ++it;
        }
    }
    // Only entries without an end are left if `excess` is still above zero. With 103 entries of
    // which 2 ended, the loop drops those 2 and this drops the first of the rest, leaving 100; at
    // zero it erases nothing.
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(excess));
    storage_->save(kept, kDeviceEntriesKey);
}

}  // namespace quorvel
