/*
 * Converts between Date values and the ISO 8601 text of backend bodies. Formatting goes through
 * whole milliseconds and always writes UTC. Parsing moves one position through the text with small
 * readers that advance only on success, then checks the ranges and computes Unix seconds.
 * decodeIsoDate wraps the parser for callers that want an exception instead of an empty result.
 */
#include "cloud/IsoDate.h"

#include <date/date.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "cloud/BackendError.h"

namespace quorvel {

namespace {

/// Reads exactly `count` digits at `pos`.
bool readDigits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
    if (pos + count > text.size()) {
        return false;
    }
    // On failure `pos` stays where it was, but `value` may already be overwritten, so it counts
    // only when the result is true.
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

}  // namespace

std::string formatIsoDate(Date date) {
    using namespace std::chrono;
    const auto ms = sys_time<milliseconds>{milliseconds{nearestUnixMilliseconds(date)}};
    // floor rounds towards the past, so the time of day is never negative before 1970 either: -1
    // ms belongs to day -1 and prints as 1969-12-31T23:59:59.999Z.
    const auto day = floor<days>(ms);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<milliseconds> time{ms - day};
    char buffer[40];
    std::snprintf(
        buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return buffer;
}

std::optional<Date> parseIsoDate(std::string_view text) {
    std::size_t pos = 0;
    int year, month, day, hour, minute, second;
    // The order of the tests is the format itself: each reader starts where the one before it
    // stopped, and the first failure ends the chain. The six numbers are read only after all have
    // been set.
    if (!readDigits(text, pos, 4, year) || !expect(text, pos, '-') ||
        !readDigits(text, pos, 2, month) || !expect(text, pos, '-') ||
        !readDigits(text, pos, 2, day) || !expect(text, pos, 'T') ||
        !readDigits(text, pos, 2, hour) || !expect(text, pos, ':') ||
        !readDigits(text, pos, 2, minute) || !expect(text, pos, ':') ||
        !readDigits(text, pos, 2, second)) {
        return std::nullopt;
    }
    double fraction = 0.0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        double scale = 0.1;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // More than nine digits are refused, not cut off.
            if (++digits > 9) {
                return std::nullopt;
            }
            // For ".12" this adds 1 * 0.1 and then 2 * 0.01.
            fraction += (text[pos] - '0') * scale;
            scale /= 10.0;
            ++pos;
        }
        if (digits == 0) {
            return std::nullopt;
        }
    }
    int offsetSeconds = 0;
    // Nothing to do for "Z": the offset stays 0. Text with neither "Z" nor a sign is refused,
    // since its time zone would be unknown.
    if (expect(text, pos, 'Z')) {
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int offsetHours = 0, offsetMinutes = 0;
        if (!readDigits(text, pos, 2, offsetHours)) {
            return std::nullopt;
        }
        // After a colon the minutes are required. Without one they are read if any text is left,
        // so "+02", "+0200" and "+02:00" all give 7200 seconds.
        if (expect(text, pos, ':')) {
            if (!readDigits(text, pos, 2, offsetMinutes)) {
                return std::nullopt;
            }
        } else if (pos < text.size() && !readDigits(text, pos, 2, offsetMinutes)) {
            return std::nullopt;
        }
        if (offsetHours > 23 || offsetMinutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        return std::nullopt;
    }
    // Text left over after the offset is refused. Second 60 is let through for leap seconds and
    // runs into the next minute: 23:59:60 equals the following midnight.
    if (pos != text.size() || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                   date::day{static_cast<unsigned>(day)}};
    // Month and day have not been checked until here; this also refuses days the month lacks, such
    // as 2023-02-29.
    if (!ymd.ok()) {
        return std::nullopt;
    }
    const auto midnight = date::sys_days{ymd};
    // The offset is subtracted because local time is UTC plus offset: 10:00 at +02:00 is 08:00
    // UTC.
    const double unixSeconds = static_cast<double>(midnight.time_since_epoch().count()) * 86400.0 +
                               hour * 3600.0 + minute * 60.0 + second + fraction - offsetSeconds;
    return dateFromUnixSeconds(unixSeconds);
}

Date decodeIsoDate(std::string_view text) {
    if (auto parsed = parseIsoDate(text)) {
        return *parsed;
    }
    throw DecodingError("Invalid date format: " + std::string(text));
}

}  // namespace quorvel
