/*
 * Converts single values between domain types and JSON, checking the shape on the way in. A record
 * decoder fetches a field with required or optional and hands it to the matching decode function.
 * A mismatch throws ShapeError instead of yielding a default value.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Date.h"
#include "Uuid.h"

namespace quorvel::json {

using Json = nlohmann::json;

/// Thrown while decoding a record of the wrong shape; storage turns it into decodingFailed.
struct ShapeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Dates are seconds since 2001-01-01 UTC; whole values are written without a fraction.
inline Json encodeDate(Date date) {
    const double seconds = referenceSeconds(date);
    // The bound lies just below 2^53, so the cast to a 64-bit integer is exact: 86400.0 is written
    // as 86400, while 0.5 stays a fraction.
    if (std::nearbyint(seconds) == seconds && std::fabs(seconds) < 9.0e15) {
        return static_cast<std::int64_t>(seconds);
    }
    return seconds;
}

inline Date decodeDate(const Json& value) {
    // Accepts integers as well as fractions, since encodeDate writes both.
    if (!value.is_number()) {
        throw ShapeError("date is not a number");
    }
    return dateFromReferenceSeconds(value.get<double>());
}

inline Json encodeUuid(const Uuid& id) { return id.uuidString(); }

inline Uuid decodeUuid(const Json& value) {
    if (!value.is_string()) {
        throw ShapeError("uuid is not a string");
    }
    auto parsed = Uuid::parse(value.get_ref<const std::string&>());
    if (!parsed) {
        throw ShapeError("malformed uuid");
    }
    return *parsed;
}

/// A required key: missing or null fails the record.
inline const Json& required(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        throw ShapeError("record is not an object");
    }
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        throw ShapeError("missing key");
    }
    // The reference points into `object` and is valid only while that object lives unchanged.
    return *it;
}

/// An optional key: missing and explicit null both read as absent.
inline const Json* optional(const Json& object, std::string_view key) {
    // A record that is no object still throws; only the key may be absent.
    if (!object.is_object()) {
        throw ShapeError("record is not an object");
    }
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

inline std::string decodeString(const Json& value) {
    if (!value.is_string()) {
        throw ShapeError("not a string");
    }
    return value.get<std::string>();
}

inline bool decodeBool(const Json& value) {
    if (!value.is_boolean()) {
        throw ShapeError("not a bool");
    }
    return value.get<bool>();
}

inline std::int64_t decodeInteger(const Json& value) {
    // Integers are read directly, because a detour through double would round values beyond 2^53.
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // A whole number written with a fraction still counts: 3.0 reads as 3, while 3.5 falls
        // through to the throw.
        if (std::nearbyint(d) == d) {
            return static_cast<std::int64_t>(d);
        }
    }
    throw ShapeError("not an integer");
}

// Only an absent or null key gives nullopt; a present value of the wrong shape still throws from
// `decode`.
template <class T, class Decode>
std::optional<T> decodeOptional(const Json& object, std::string_view key, Decode decode) {
    if (const Json* value = optional(object, key)) {
        return decode(*value);
    }
    return std::nullopt;
}

}  // namespace quorvel::json
