/*
 * Carries time entries between JSON rows and the domain TimeEntry. Incoming rows pass through
 * fromJson and then toEntry; outgoing entries pass through fromEntry and then toJson. The day
 * travels as text, written by formatDay and read by parseDay, so both directions need the same
 * workspace calendar to agree on the day. fromJson keeps the day and source texts as they come,
 * and toEntry is where they are interpreted.
 */
#include "cloud/TimeEntryRemoteDTO.h"

#include <date/tz.h>

#include <charconv>
#include <cstdio>
#include <vector>

#include "cloud/CalendarDayMappingError.h"
#include "cloud/RowCoding.h"

namespace quorvel {

namespace {

using Micro = std::chrono::microseconds;

// Reads one unsigned number: "+07" gives 7, while "", "-7", "++7" and "7x" give none.
std::optional<long long> readPiece(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
    }
    // from_chars would take a second sign; only digits may follow the one "+".
    if (piece.empty() || piece.front() < '0' || piece.front() > '9') {
        return std::nullopt;
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // from_chars stops at the first non-digit without an error, so the end check is what refuses
    // "12a"; a number too large for long long sets the error instead.
    if (error != std::errc{} || end != piece.data() + piece.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<Date> optionalDate(const nlohmann::json& row, std::string_view name) {
    if (const auto* value = rows::optionalColumn(row, name)) {
        return decodeIsoDate(rows::text(*value, name));
    }
    return std::nullopt;
}

}  // namespace

TimeEntryRemoteDTO TimeEntryRemoteDTO::fromJson(const nlohmann::json& row) {
    TimeEntryRemoteDTO dto{
        .id = rows::uuidColumn(row, "id"),
        .userId = rows::uuidColumn(row, "user_id"),
        .projectId = rows::uuidColumn(row, "project_id"),
        .day = rows::textColumn(row, "day"),
        .startTime = rows::dateColumn(row, "start_time"),
        .endTime = optionalDate(row, "end_time"),
        .source = rows::textColumn(row, "source"),
        .note = std::nullopt,
        .updatedAt = rows::dateColumn(row, "updated_at"),
        .deletedAt = optionalDate(row, "deleted_at"),
        .workspaceId = rows::uuidColumn(row, "workspace_id"),
    };
    if (const auto* note = rows::optionalColumn(row, "note")) {
        dto.note = rows::text(*note, "note");
    }
    return dto;
}

nlohmann::json TimeEntryRemoteDTO::toJson() const {
    nlohmann::json row = {
        {"id", id.uuidString()},
        {"user_id", userId.uuidString()},
        {"project_id", projectId.uuidString()},
        {"day", day},
        {"start_time", formatIsoDate(startTime)},
        {"source", source},
        {"updated_at", formatIsoDate(updatedAt)},
        {"workspace_id", workspaceId.uuidString()},
    };
    if (endTime) {
        row["end_time"] = formatIsoDate(*endTime);
    }
    if (note) {
        row["note"] = *note;
    }
    if (deletedAt) {
        row["deleted_at"] = formatIsoDate(*deletedAt);
    }
    return row;
}

std::string TimeEntryRemoteDTO::formatDay(Date date, const Calendar& calendar) {
    const auto* zone = date::locate_zone(calendar.timeZoneIdentifier());
    const auto local = zone->to_local(std::chrono::floor<Micro>(date));
    // Flooring rounds towards the past, so a local time one hour before the start of 1970 falls on
    // 1969-12-31; truncation would give 1970-01-01.
    const date::year_month_day ymd{std::chrono::floor<date::days>(local)};
    char buffer[32];
    // The widths are minimums: a year above 9999 is written with all its digits.
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buffer;
}

std::optional<Date> TimeEntryRemoteDTO::parseDay(std::string_view text, const Calendar& calendar) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto dash = text.find('-', start);
        // A count of npos takes the rest of the text. "2024-03-" still yields three pieces, the
        // last one empty and refused by readPiece; "-2024-03-05" yields four, so negative years
        // are refused by the count.
        pieces.push_back(text.substr(start, dash == std::string_view::npos ? dash : dash - start));
        if (dash == std::string_view::npos) {
            break;
        }
        start = dash + 1;
    }
    if (pieces.size() != 3) {
        return std::nullopt;
    }
    const auto year = readPiece(pieces[0]);
    const auto month = readPiece(pieces[1]);
    const auto day = readPiece(pieces[2]);
    // The calendar's own range: beyond it the year would not survive the round trip anyway.
    if (!year || !month || !day || *year > 32767 || *month > 255 || *day > 255) {
        return std::nullopt;
    }
    const date::year_month_day ymd{date::year{static_cast<int>(*year)},
                                   date::month{static_cast<unsigned>(*month)},
                                   date::day{static_cast<unsigned>(*day)}};
    // Refuses month 0, day 0 and days the month lacks, such as 2023-02-29.
    if (!ymd.ok()) {
        return std::nullopt;
    }
    // locate_zone throws for an unknown zone name, which becomes none here; formatDay lets the
    // same exception through.
    try {
        const auto* zone = date::locate_zone(calendar.timeZoneIdentifier());
        // When clocks go back across midnight, this local time occurs twice, and choose::earliest
        // picks the first.
        const date::local_seconds midnight{date::local_days{ymd}.time_since_epoch()};
        // A midnight skipped by a DST change starts the day at the transition.
        const auto start = zone->to_sys(midnight, date::choose::earliest);
        const Date result = std::chrono::time_point_cast<Seconds>(start);
        // Some zones have skipped a whole day: Pacific/Apia had no 2011-12-30. The earliest choice
        // then lands on the transition, which reads back as the 31st, so the comparison refuses
        // the day.
        const date::year_month_day back{
            std::chrono::floor<date::days>(zone->to_local(std::chrono::floor<Micro>(result)))};
        if (back != ymd) {
            return std::nullopt;
        }
        return result;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The user id comes from the caller because the domain entry carries none; toEntry drops it on the
// way in.
TimeEntryRemoteDTO TimeEntryRemoteDTO::fromEntry(const TimeEntry& entry, const Uuid& userId,
                                                 const Calendar& workspaceCalendar) {
    return TimeEntryRemoteDTO{
        .id = entry.id,
        .userId = userId,
        .projectId = entry.projectId,
        .day = formatDay(entry.day, workspaceCalendar),
        .startTime = entry.startTime,
        .endTime = entry.endTime,
        .source = rawValue(entry.source),
        .note = entry.note,
        .updatedAt = entry.updatedAt,
        .deletedAt = entry.deletedAt,
        .workspaceId = entry.workspaceId,
    };
}

TimeEntry TimeEntryRemoteDTO::toEntry(const Calendar& workspaceCalendar) const {
    const auto parsed = parseDay(day, workspaceCalendar);
    if (!parsed) {
        // parseDay returns none for a bad day text and for an unknown zone name alike, so this
        // error can stand for either.
        throw CalendarDayMappingError::invalidDate(day);
    }
    return TimeEntry{
        .id = id,
        .projectId = projectId,
        .day = *parsed,
        .startTime = startTime,
        .endTime = endTime,
        .source = timeEntrySourceFromRaw(source),
        .note = note,
        .updatedAt = updatedAt,
        .deletedAt = deletedAt,
        .workspaceId = workspaceId,
    };
}

}  // namespace quorvel
