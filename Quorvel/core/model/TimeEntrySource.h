#pragma once

#include <string>
#include <string_view>

namespace quorvel {

enum class TimeEntrySource { automatic, manual };

inline std::string rawValue(TimeEntrySource source) {
    return source == TimeEntrySource::manual ? "manual" : "automatic";
}

/// Only the exact text "manual" is manual; anything else counts as automatic.
inline TimeEntrySource timeEntrySourceFromRaw(std::string_view raw) {
    return raw == "manual" ? TimeEntrySource::manual : TimeEntrySource::automatic;
}

}  // namespace quorvel
