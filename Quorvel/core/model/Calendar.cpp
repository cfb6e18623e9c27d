#include "core/model/Calendar.h"

#include <date/tz.h>

#include <stdexcept>

namespace quorvel {

namespace {

using Micro = std::chrono::microseconds;

std::chrono::sys_time<Micro> toMicro(Date date) {
    return std::chrono::floor<Micro>(date);
}

Date fromSys(std::chrono::sys_time<Micro> t) {
    return std::chrono::time_point_cast<Seconds>(t);
}

}  // namespace

std::optional<Calendar> Calendar::withTimeZone(std::string_view identifier) {
    try {
        const date::time_zone* zone = date::locate_zone(identifier);
        return Calendar{zone, std::string(identifier)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Date Calendar::startOfDay(Date date) const {
    auto local = zone_->to_local(toMicro(date));
    auto midnight = date::local_seconds{std::chrono::floor<date::days>(local)};
    // A midnight skipped by a DST change maps to the transition, the first instant of the day.
    return fromSys(zone_->to_sys(midnight, date::choose::earliest));
}

std::optional<Date> Calendar::nextDayStart(Date dayStart) const {
    try {
        const auto sys = toMicro(dayStart);
        const auto local = zone_->to_local(sys);
        if (startOfDay(dayStart) == dayStart) {
            // A day start: the next day's first instant, even where that midnight is skipped.
            auto next = date::local_seconds{std::chrono::floor<date::days>(local) + date::days{1}};
            return fromSys(zone_->to_sys(next, date::choose::earliest));
        }
        // Any other instant (a day start of another zone, say) keeps its wall-clock time on the
        // next day. A time skipped by DST moves forward by the gap; a repeated one takes the
        // earlier of its two instants.
        const auto next = local + date::days{1};
        const auto info = zone_->get_info(next);
        const auto nextSys =
            std::chrono::sys_time<Micro>{next.time_since_epoch()} - info.first.offset;
        return dayStart + std::chrono::duration_cast<Seconds>(nextSys - sys);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool Calendar::isDateInSameDay(Date a, Date b) const {
    auto la = std::chrono::floor<date::days>(zone_->to_local(toMicro(a)));
    auto lb = std::chrono::floor<date::days>(zone_->to_local(toMicro(b)));
    return la == lb;
}

std::string Calendar::dayText(Date date) const {
    auto local = zone_->to_local(toMicro(date));
    return date::format("%F", std::chrono::floor<date::days>(local));
}

const Calendar& defaultTimeZone() {
    static const Calendar calendar = [] {
        if (auto berlin = Calendar::withTimeZone(kDefaultTimeZoneIdentifier)) {
            return *berlin;
        }
        if (auto utc = Calendar::withTimeZone("Etc/UTC")) {
            return *utc;
        }
        throw std::runtime_error("the time-zone database has neither Europe/Berlin nor Etc/UTC");
    }();
    return calendar;
}

}  // namespace quorvel
