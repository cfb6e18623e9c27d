/*
 * Computes the durations of one day by clipping entries to the span from date to the next day's
 * start. A running entry is measured up to now, and a clipped interval that is empty or reversed
 * adds nothing.
 */
#include "core/model/WorkDay.h"

#include <algorithm>

#include "core/model/Project.h"

namespace quorvel {

namespace {

Date nextDayStartOrFallback(Date dayStart, const Calendar& calendar) {
    if (auto next = calendar.nextDayStart(dayStart)) {
        return *next;
    }
    // With no next start from the calendar, the day counts as 24 hours.
    return addSeconds(dayStart, 86400);
}

}  // namespace

std::optional<TimeEntry> WorkDay::activeEntry() const {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [](const TimeEntry& entry) { return entry.isRunning(); });
    if (it == entries.end()) {
        return std::nullopt;
    }
    return *it;
}

double WorkDay::activeEntryDuration(Date now, const Calendar& calendar) const {
    auto entry = activeEntry();
    if (!entry) {
        return 0;
    }
    const Date start = std::max(entry->startTime, date);
    const Date end = std::min(now, nextDayStartOrFallback(date, calendar));
    return end > start ? secondsBetween(start, end) : 0;
}

double WorkDay::totalWorkedDuration(Date now, const Calendar& calendar) const {
    const Date dayEnd = nextDayStartOrFallback(date, calendar);
    std::vector<std::pair<Date, Date>> intervals;
    for (const auto& entry : entries) {
        if (entry.projectId == Project::pauseProjectId) {
            continue;
        }
        // Clips to the day: an entry from 23:00 the day before to 01:00 counts one hour here.
        const Date start = std::max(entry.startTime, date);
        const Date end = std::min(entry.endTime.value_or(now), dayEnd);
        if (end > start) {
            intervals.emplace_back(start, end);
        }
    }
    return TimeEntry::mergedDuration(std::move(intervals));
}

}  // namespace quorvel
