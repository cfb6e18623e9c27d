#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/Date.h"
#include "core/model/TimeEntrySource.h"
#include "core/model/Uuid.h"

namespace quorvel {

class Calendar;

/// One tracked span of time.
struct TimeEntry {
    Uuid id;
    Uuid projectId;
    /// Start of the entry's calendar day in its workspace's zone; selects its stored day record.
    Date day;
    Date startTime;
    std::optional<Date> endTime;
    TimeEntrySource source = TimeEntrySource::automatic;
    std::optional<std::string> note;
    Date updatedAt;
    /// Present: the entry is a tombstone until it is purged.
    std::optional<Date> deletedAt;
    Uuid workspaceId;

    bool isRunning() const { return !endTime.has_value(); }

    /// Where a running entry that nothing keeps alive any more ends: at its last change (the
    /// last keep-alive), at least a second after its start, never after the end of its own day
    /// in `calendar` nor after `now`. For an entry that started before `now`.
    Date endAtLastKeepAlive(const Calendar& calendar, Date now) const;

    /// Seconds covered by the intervals (start, end), each instant counted once.
    static double mergedDuration(std::vector<std::pair<Date, Date>> intervals);

    friend bool operator==(const TimeEntry&, const TimeEntry&) = default;
};

}  // namespace quorvel
