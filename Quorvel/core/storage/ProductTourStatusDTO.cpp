/*
 * Turns the tour status record into a JSON object and back; the key names written by one function
 * must match those read by the other.
 */
#include "core/storage/ProductTourStatusDTO.h"

namespace quorvel {

json::Json encodeRecord(const ProductTourStatusDTO& dto) {
    json::Json object = json::Json::object();
    object["completed"] = dto.completed;
    object["version"] = dto.version;
    // An absent date writes no key at all, not a null.
    if (dto.completedAt) {
        object["completedAt"] = json::encodeDate(*dto.completedAt);
    }
    return object;
}

ProductTourStatusDTO decodeRecord(const json::Json& object,
                                  std::type_identity<ProductTourStatusDTO>) {
    using namespace json;
    return ProductTourStatusDTO{
        decodeBool(required(object, "completed")),
        decodeInteger(required(object, "version")),
        decodeOptional<Date>(object, "completedAt", decodeDate),
    };
}

}  // namespace quorvel
