#include "core/model/Calendar.h"

#include <date/tz.h>

#include <algorithm>
#include <array>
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

/// A stretch of instants that share one local date and one UTC offset in a zone, with what has
/// been worked out about that date. Within it the local time is the instant plus the offset,
/// exactly as the zone would compute it, so every answer about the date holds for the whole
/// stretch; an instant outside it (another day, the other side of a DST change, another zone)
/// asks the zone again.
struct DaySpan {
    const date::time_zone* zone = nullptr;
    std::chrono::sys_time<Micro> begin{};
    std::chrono::sys_time<Micro> end{};
    date::local_days day{};
    std::optional<Date> start;
    std::optional<Date> nextStart;
    std::string text;
};

/// The spans each thread asked for last: a tick and the views it feeds ask about the same few
/// instants every two seconds, and the zone's rules are searched only when the day changes.
/// Per thread, so that no caller waits for or sees another's.
struct DaySpans {
    std::array<DaySpan, 4> spans;
    std::size_t replaceNext = 0;
};

thread_local DaySpans tDaySpans;

DaySpan& daySpan(const date::time_zone* zone, std::chrono::sys_time<Micro> t) {
    for (DaySpan& span : tDaySpans.spans) {
        if (span.zone == zone && span.begin <= t && t < span.end) {
            return span;
        }
    }
    const date::sys_info info = zone->get_info(t);
    const auto day = std::chrono::floor<date::days>(
        date::local_time<Micro>{(t + info.offset).time_since_epoch()});
    const std::chrono::sys_time<Micro> dayBegin{day.time_since_epoch() - info.offset};
    const std::chrono::sys_time<Micro> dayEnd{(day + date::days{1}).time_since_epoch() -
                                              info.offset};
    DaySpan& span = tDaySpans.spans[tDaySpans.replaceNext];
    tDaySpans.replaceNext = (tDaySpans.replaceNext + 1) % tDaySpans.spans.size();
    span = DaySpan{.zone = zone,
                   .begin = std::max<std::chrono::sys_time<Micro>>(info.begin, dayBegin),
                   .end = std::min<std::chrono::sys_time<Micro>>(info.end, dayEnd),
                   .day = day,
                   .start = std::nullopt,
                   .nextStart = std::nullopt,
                   .text = {}};
    return span;
}

/// The first instant of local `day`: a midnight skipped by a DST change maps to the transition.
Date firstInstant(const date::time_zone& zone, date::local_days day) {
    return fromSys(zone.to_sys(date::local_seconds{day}, date::choose::earliest));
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
    DaySpan& span = daySpan(zone_, toMicro(date));
    if (!span.start) {
        span.start = firstInstant(*zone_, span.day);
    }
    return *span.start;
}

std::optional<Date> Calendar::nextDayStart(Date dayStart) const {
    try {
        const auto sys = toMicro(dayStart);
        if (startOfDay(dayStart) == dayStart) {
            // A day start: the next day's first instant, even where that midnight is skipped.
            DaySpan& span = daySpan(zone_, sys);
            if (!span.nextStart) {
                span.nextStart = firstInstant(*zone_, span.day + date::days{1});
            }
            return *span.nextStart;
        }
        const auto local = zone_->to_local(sys);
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
    const date::local_days la = daySpan(zone_, toMicro(a)).day;
    return la == daySpan(zone_, toMicro(b)).day;
}

std::string Calendar::dayText(Date date) const {
    DaySpan& span = daySpan(zone_, toMicro(date));
    if (span.text.empty()) {
        span.text = date::format("%F", span.day);
    }
    return span.text;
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
