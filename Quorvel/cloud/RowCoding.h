#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "BackendError.h"
#include "IsoDate.h"
#include "core/Date.h"
#include "core/Uuid.h"

namespace quorvel::rows {

// Reading and writing backend row columns. A missing, null or mistyped required column throws
// DecodingError naming the column. Pure; any thread.

using Json = nlohmann::json;

inline const Json* optionalColumn(const Json& row, std::string_view column) {
    auto it = row.find(column);
    return it == row.end() || it->is_null() ? nullptr : &*it;
}

inline const Json& column(const Json& row, std::string_view column) {
    if (!row.is_object()) {
        throw DecodingError("row is not an object");
    }
    if (const Json* value = optionalColumn(row, column)) {
        return *value;
    }
    throw DecodingError("missing column " + std::string(column));
}

inline std::string text(const Json& value, std::string_view name) {
    if (!value.is_string()) {
        throw DecodingError("column " + std::string(name) + " is not text");
    }
    return value.get<std::string>();
}

inline std::string textColumn(const Json& row, std::string_view name) {
    return text(column(row, name), name);
}

inline bool boolColumn(const Json& row, std::string_view name) {
    const Json& value = column(row, name);
    if (!value.is_boolean()) {
        throw DecodingError("column " + std::string(name) + " is not a boolean");
    }
    return value.get<bool>();
}

/// UUIDs arrive in lower case from the database; compared as values they need no case rule.
inline Uuid uuidColumn(const Json& row, std::string_view name) {
    if (auto id = Uuid::parse(textColumn(row, name))) {
        return *id;
    }
    throw DecodingError("column " + std::string(name) + " is not a UUID");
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
