#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace quorvel::test {

/// What a starting server is called in the errors when it does not say where it listens.
struct StartupLineTexts {
    /// When the time is up.
    std::string late;
    /// When the pipe closes first.
    std::string closed;
    /// When the server has ended.
    std::string ended;
};

/// Reads the first line a starting server writes to `fd` (the display number or address it
/// prints once it accepts clients), without the line break. Throws std::runtime_error with one
/// of `texts` when `limit` passes, the pipe closes first or, given `server`, that child ends.
/// Thread contract: any thread; blocks at most `limit`.
std::string readStartupLine(int fd, std::chrono::milliseconds limit, const StartupLineTexts& texts,
                            pid_t server = -1);

}  // namespace quorvel::test
