#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/model/Date.h"

namespace date {
class time_zone;
}

namespace quorvel {

/// A Gregorian calendar in one IANA time zone: day bounds and calendar dates of instants.
class Calendar {
  public:
    /// The calendar of a known zone identifier; none when the zone database does not know it.
    static std::optional<Calendar> withTimeZone(std::string_view identifier);

    const std::string& timeZoneIdentifier() const { return identifier_; }

    /// The first instant of the local day that contains `date`.
    Date startOfDay(Date date) const;
    /// `dayStart` plus one calendar day. For the start of a local day that is the next day's
    /// start (so DST days last 23 or 25 hours); any other instant keeps its wall-clock time.
    std::optional<Date> nextDayStart(Date dayStart) const;
    bool isDateInSameDay(Date a, Date b) const;
    /// The local calendar date of `date` as "YYYY-MM-DD".
    std::string dayText(Date date) const;

    friend bool operator==(const Calendar& a, const Calendar& b) {
        return a.identifier_ == b.identifier_;
    }

  private:
    Calendar(const date::time_zone* zone, std::string identifier)
        : zone_(zone), identifier_(std::move(identifier)) {}

    const date::time_zone* zone_;
    std::string identifier_;
};

/// Identifier of the process-wide default zone: entry day keys and every fallback use it.
inline constexpr std::string_view kDefaultTimeZoneIdentifier = "Europe/Berlin";

/// The calendar of the default zone, made once. Falls back to UTC on a system without
/// Europe/Berlin in its zone database, so tracking still works (day keys are then UTC dates).
const Calendar& defaultTimeZone();

}  // namespace quorvel
