/*
 * Turns the sync state record into a JSON object and back; without a successful sync the object is
 * empty, and it still decodes.
 */
#include "core/storage/SyncStateDTO.h"

namespace quorvel {

json::Json encodeRecord(const SyncStateDTO& dto) {
    json::Json object = json::Json::object();
    if (dto.lastSuccessfulSyncAt) {
        object["lastSuccessfulSyncAt"] = json::encodeDate(*dto.lastSuccessfulSyncAt);
    }
    return object;
}

SyncStateDTO decodeRecord(const json::Json& object, std::type_identity<SyncStateDTO>) {
    return SyncStateDTO{
        json::decodeOptional<Date>(object, "lastSuccessfulSyncAt", json::decodeDate)};
}

}  // namespace quorvel
