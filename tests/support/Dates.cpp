/*
 * Turns local wall-clock text and a zone name into an instant, building day and time of day in
 * local time before the zone database maps them to system time.
 */
#include "Dates.h"

#include <date/tz.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace quorvel::test {

Date at(std::string_view localText, std::string_view zone) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    double s = 0;
    const std::string text(localText);
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%lf", &y, &mo, &d, &h, &mi, &s) != 6) {
        throw std::invalid_argument("bad test date: " + text);
    }
    const auto day = date::local_days{date::year{y} / mo / d};
    const auto local = date::local_time<std::chrono::milliseconds>{day} + std::chrono::hours{h} +
                       std::chrono::minutes{mi} +
                       std::chrono::milliseconds{static_cast<long long>(s * 1000 + 0.5)};
    // An hour repeated when clocks go back resolves to its first pass; a time skipped in spring
    // becomes the instant of the change.
    auto sys = date::locate_zone(zone)->to_sys(local, date::choose::earliest);
    return std::chrono::time_point_cast<Seconds>(sys);
}

}  // namespace quorvel::test
