/*
 * Works out where an abandoned running entry ends and how much time a set of intervals covers,
 * with overlaps counted once.
 */
#include "core/model/TimeEntry.h"

#include <algorithm>

#include "core/model/Calendar.h"

namespace quorvel {

namespace {

constexpr double kMinimumEndedLengthSeconds = 1.0;

}  // namespace

Date TimeEntry::endAtLastKeepAlive(const Calendar& calendar, Date now) const {
    Date limit = now;
    if (auto next = calendar.nextDayStart(calendar.startOfDay(startTime))) {
        limit = std::min(*next, now);
    }
    // An entry started and last changed at 10:00:00 gets 10:00:01, unless limit is earlier: the
    // day's end and now win over the minimum second.
    const Date lastAlive = std::max(updatedAt, addSeconds(startTime, kMinimumEndedLengthSeconds));
    return std::min(limit, lastAlive);
}

double TimeEntry::mergedDuration(std::vector<std::pair<Date, Date>> intervals) {
    // The loop compares only with the latest run, so starts must ascend. 9 to 11, 10 to 12 and 13
    // to 14 o'clock give 3 + 1 hours, 14400 seconds.
    std::sort(intervals.begin(), intervals.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    double total = 0;
    std::optional<std::pair<Date, Date>> run;
    for (const auto& interval : intervals) {
        if (!run) {
            run = interval;
        } else if (interval.first <= run->second) {
            // Touching intervals join into one run.
            run->second = std::max(run->second, interval.second);
        } else {
            total += secondsBetween(run->first, run->second);
            run = interval;
        }
    }
    if (run) {
        total += secondsBetween(run->first, run->second);
    }
    return total;
}

}  // namespace quorvel
