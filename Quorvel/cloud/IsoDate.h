#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/model/Date.h"

namespace quorvel {

// The date forms of backend bodies. Pure functions; any thread.

/// UTC with milliseconds, for example "2024-05-06T07:08:09.123Z" (rounded to the nearest
/// millisecond).
std::string formatIsoDate(Date date);

/// ISO 8601 date and time with "Z" or a "±HH:MM" / "±HHMM" / "±HH" offset and 0 to 9 fraction
/// digits, as servers send it ("2026-12-16T10:00:00.12+00:00"). None for anything else.
std::optional<Date> parseIsoDate(std::string_view text);

/// As `parseIsoDate`, throwing DecodingError "Invalid date format: <text>".
Date decodeIsoDate(std::string_view text);

}  // namespace quorvel
