#pragma once

#include <optional>
#include <vector>

#include "core/model/Calendar.h"
#include "core/model/TimeEntry.h"

namespace quorvel {

/// One calendar day of entries with the duration arithmetic the label and the card show.
struct WorkDay {
    Date date;
    std::vector<TimeEntry> entries;

    /// The first running entry in list order.
    std::optional<TimeEntry> activeEntry() const;
    /// Seconds of the active entry inside this day (pauses included).
    double activeEntryDuration(Date now, const Calendar& calendar) const;
    /// Seconds worked inside this day: pauses left out, overlaps counted once.
    double totalWorkedDuration(Date now, const Calendar& calendar) const;

    friend bool operator==(const WorkDay&, const WorkDay&) = default;
};

}  // namespace quorvel
