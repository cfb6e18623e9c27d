#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/BackendError.h"
#include "cloud/IsoDate.h"
#include "core/model/Date.h"
#include "core/model/Uuid.h"
#include "core/storage/JsonCoding.h"

namespace quorvel::rows {

// Reading backend row columns with the shared field readers (core/JsonCoding.h): a missing,
// null or mistyped required column throws DecodingError naming the column. Pure; any thread.

using Json = nlohmann::json;

inline const Json* optionalColumn(const Json& row, std::string_view column) {
    return json::field<DecodingError>(row, column);
}

inline const Json& column(const Json& row, std::string_view column) {
    return json::requiredField<DecodingError>(row, column);
}

inline std::string text(const Json& value, std::string_view name) {
    return json::readText<DecodingError>(value, name);
}

inline std::string textColumn(const Json& row, std::string_view name) {
    return text(column(row, name), name);
}

inline bool boolColumn(const Json& row, std::string_view name) {
    return json::readBool<DecodingError>(column(row, name), name);
}

/// UUIDs arrive in lower case from the database; compared as values they need no case rule.
inline Uuid uuidColumn(const Json& row, std::string_view name) {
    return json::readUuid<DecodingError>(column(row, name), name);
}

inline Date dateColumn(const Json& row, std::string_view name) {
    return decodeIsoDate(textColumn(row, name));
}

/// Decodes a JSON array reply with `decodeRow` for each element.
template <class Row, class Decode>
std::vector<Row> decodeRows(const std::string& body, Decode decodeRow) {
    const Json json = Json::parse(body, nullptr, false);
    if (!json.is_array()) {
        throw DecodingError("reply is not a JSON array");
    }
    std::vector<Row> out;
    out.reserve(json.size());
    for (const auto& row : json) {
        out.push_back(decodeRow(row));
    }
    return out;
}

}  // namespace quorvel::rows
