/*
 * Multiplies three slowdown factors, one fixed by the sanitizer build, one from the current load
 * and one from the environment, and stretches wait limits by the product. Each factor is at least
 * 1.
 */
#include "support/TestConditions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

namespace quorvel::test {

namespace {

double buildSlowdown() {
#if defined(__SANITIZE_THREAD__)
    return 5.0;
#elif defined(__SANITIZE_ADDRESS__)
    return 3.0;
#else
    return 1.0;
#endif
}

/// The one-minute load over the cores, when it exceeds them; 1 on a machine with room.
double loadSlowdown() {
    double load = 0;
    // A failed read leaves 0, which the maximum below turns into 1. A load of 12 on 8 cores gives
    // 1.5.
    std::ifstream("/proc/loadavg") >> load;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max(1.0, load / cores);
}

double configuredScale() {
    const char* text = std::getenv("ORBENU_TEST_TIME_SCALE");
    if (text == nullptr || *text == '\0') {
        return 1.0;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Text without a leading number, a value that is not finite or one below 1 counts as 1.
    return end != text && std::isfinite(value) && value >= 1.0 ? value : 1.0;
}

}  // namespace

double timeScale() {
    return buildSlowdown() * loadSlowdown() * configuredScale();
}

std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
    // Rounds up: 1001 ms at a factor of 1.5 becomes 1502 ms.
    return std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(std::ceil(limit.count() * timeScale())));
}

int scaledMs(int limitMs) {
    return static_cast<int>(scaled(std::chrono::milliseconds(limitMs)).count());
}

bool realPartsRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace quorvel::test
