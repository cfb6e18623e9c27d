/*
 * Reads the system's wall clock and cuts it down to whole milliseconds.
 */
#include "core/ports/SystemClock.h"

namespace quorvel {

Date SystemClock::now() {
    // Rounds towards the past: 12.3459 s becomes 12.345 s.
    auto ms = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    return std::chrono::time_point_cast<Seconds>(ms);
}

}  // namespace quorvel
