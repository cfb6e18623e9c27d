#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/model/Date.h"
#include "core/model/Uuid.h"

namespace quorvel::json {

using Json = nlohmann::json;

/// Thrown while decoding a record of the wrong shape; storage turns it into decodingFailed.
struct ShapeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// About 31,000 years either side of 2001: beyond it the calendar arithmetic would overflow.
inline constexpr double kMaxReferenceSeconds = 1.0e12;

/// Dates are seconds since 2001-01-01 UTC; whole values are written without a fraction.
/// A date that is not a finite number in range fails to encode: JSON has no NaN, and writing
/// null in its place would leave a record that no read can decode.
///
/// A whole-millisecond date is shifted between the epochs in whole milliseconds, not in
/// floating point: 1714550400.123 less 978307200 in doubles is 736243200.1229999, which another
/// reader takes for a different instant. The double nearest to the decimal is printed as that
/// decimal: the printer writes the shortest text that reads back as the same double, and no
/// text of fewer digits does.
inline Json encodeDate(Date date) {
    const double seconds = referenceSeconds(date);
    if (!(std::fabs(seconds) <= kMaxReferenceSeconds)) {
        throw ShapeError("date out of range");
    }
    if (auto milliseconds = unixMilliseconds(date)) {
        const std::int64_t reference = *milliseconds - kReferenceDateUnixMilliseconds;
        if (reference % 1000 == 0) {
            return reference / 1000;
        }
        return static_cast<double>(reference) / 1000.0;
    }
    if (std::nearbyint(seconds) == seconds) {
        return static_cast<std::int64_t>(seconds);
    }
    return seconds;
}

/// A stored whole millisecond reads back as exactly the date it was written from, also when an
/// earlier version wrote it with noise digits.
inline Date decodeDate(const Json& value) {
    if (!value.is_number()) {
        throw ShapeError("date is not a number");
    }
    const double seconds = value.get<double>();
    if (!(std::fabs(seconds) <= kMaxReferenceSeconds)) {
        throw ShapeError("date out of range");
    }
    if (auto milliseconds = wholeMilliseconds(seconds)) {
        return dateFromUnixMilliseconds(*milliseconds + kReferenceDateUnixMilliseconds);
    }
    return dateFromReferenceSeconds(seconds);
}

/// The date a read of its stored form gives back (whole milliseconds settle on their nearest
/// double), without going through the text.
inline Date storedDate(Date date) {
    return decodeDate(encodeDate(date));
}

inline Json encodeUuid(const Uuid& id) {
    return id.uuidString();
}

// Reading the fields of a JSON object, one set for the stored records and the backend's
// replies alike. A field that is missing or null is absent. A required field that is absent, or
// a value of the wrong type, throws `Error`: ShapeError for stored records, the backend
// client's DecodingError for its replies. Messages name the field, or "value" without a name.

/// The value under `key`; none when it is missing or null.
template <class Error>
const Json* field(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        throw Error("record is not an object");
    }
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

template <class Error>
const Json& requiredField(const Json& object, std::string_view key) {
    if (const Json* value = field<Error>(object, key)) {
        return *value;
    }
    throw Error("missing key " + std::string(key));
}

template <class Error>
[[noreturn]] void wrongType(std::string_view name, std::string_view expected) {
    throw Error(std::string(name.empty() ? "value" : name) + " is not " + std::string(expected));
}

template <class Error>
std::string readText(const Json& value, std::string_view name = {}) {
    if (!value.is_string()) {
        wrongType<Error>(name, "text");
    }
    return value.get<std::string>();
}

template <class Error>
bool readBool(const Json& value, std::string_view name = {}) {
    if (!value.is_boolean()) {
        wrongType<Error>(name, "a boolean");
    }
    return value.get<bool>();
}

template <class Error>
double readNumber(const Json& value, std::string_view name = {}) {
    if (!value.is_number()) {
        wrongType<Error>(name, "a number");
    }
    return value.get<double>();
}

/// UUIDs compare as values, so the letter case they arrive in does not matter.
template <class Error>
Uuid readUuid(const Json& value, std::string_view name = {}) {
    if (value.is_string()) {
        if (auto parsed = Uuid::parse(value.get_ref<const std::string&>())) {
            return *parsed;
        }
    }
    wrongType<Error>(name, "a UUID");
}

// The stored records' readers.

/// An optional key: missing and explicit null both read as absent.
inline const Json* optional(const Json& object, std::string_view key) {
    return field<ShapeError>(object, key);
}

/// A required key: missing or null fails the record.
inline const Json& required(const Json& object, std::string_view key) {
    return requiredField<ShapeError>(object, key);
}

inline Uuid decodeUuid(const Json& value) {
    return readUuid<ShapeError>(value);
}

inline std::string decodeString(const Json& value) {
    return readText<ShapeError>(value);
}

inline bool decodeBool(const Json& value) {
    return readBool<ShapeError>(value);
}

inline std::int64_t decodeInteger(const Json& value) {
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Whole and inside the 64-bit range (2^63), so that the conversion is defined.
        if (std::nearbyint(d) == d && std::fabs(d) < 9.2e18) {
            return static_cast<std::int64_t>(d);
        }
    }
    throw ShapeError("not an integer");
}

template <class T, class Decode>
std::optional<T> decodeOptional(const Json& object, std::string_view key, Decode decode) {
    if (const Json* value = optional(object, key)) {
        return decode(*value);
    }
    return std::nullopt;
}

}  // namespace quorvel::json
