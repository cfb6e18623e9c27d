#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/model/Calendar.h"
#include "core/model/Date.h"
#include "core/model/TimeEntry.h"
#include "core/model/Uuid.h"

namespace quorvel {

/// One row of "time_entries", tombstones included. Plain value; any thread.
struct TimeEntryRemoteDTO {
    Uuid id;
    Uuid userId;
    Uuid projectId;
    /// "YYYY-MM-DD" in the zone of the entry's workspace.
    std::string day;
    Date startTime;
    /// None while the entry runs.
    std::optional<Date> endTime;
    std::string source;
    std::optional<std::string> note;
    Date updatedAt;
    /// Set on tombstones.
    std::optional<Date> deletedAt;
    Uuid workspaceId;

    /// Throws DecodingError for a missing, null or mistyped required column; optional columns
    /// read null and missing as none. The day text is not checked here.
    static TimeEntryRemoteDTO fromJson(const nlohmann::json& row);
    /// Optional fields that are none are left out, not written as null.
    nlohmann::json toJson() const;

    /// The Gregorian year, month and day of `date` in the calendar's zone, "%04d-%02d-%02d".
    static std::string formatDay(Date date, const Calendar& calendar);
    /// The first instant of that day in the calendar's zone; none unless the text is three
    /// non-empty whole numbers split by "-" (one leading "+" each allowed) naming a real day.
    static std::optional<Date> parseDay(std::string_view text, const Calendar& calendar);

    static TimeEntryRemoteDTO fromEntry(const TimeEntry& entry, const Uuid& userId,
                                        const Calendar& workspaceCalendar);
    /// Throws CalendarDayMappingError::invalidDate when the day text names no day.
    TimeEntry toEntry(const Calendar& workspaceCalendar) const;

    friend bool operator==(const TimeEntryRemoteDTO&, const TimeEntryRemoteDTO&) = default;
};

}  // namespace quorvel
