/*
 * Reads CLOCK_BOOTTIME as fractional seconds, and falls back to steady_clock where that clock is
 * not defined or cannot be read.
 */
#include "cloud/Uptime.h"

#include <time.h>

#include <chrono>

namespace quorvel {

double BootClock::uptime() {
#ifdef CLOCK_BOOTTIME
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) == 0) {
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }
#endif
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace quorvel
