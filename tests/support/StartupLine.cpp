/*
 * Collects a server's output from a pipe until it holds a line break, under one deadline for the
 * whole wait rather than one for each read.
 */
#include "support/StartupLine.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace quorvel::test {

std::string readStartupLine(int fd, std::chrono::milliseconds limit, const StartupLineTexts& texts,
                            pid_t server) {
    using Clock = std::chrono::steady_clock;
    // Short polls when there is a server to watch, so one that dies is noticed at once.
    constexpr auto kWatchInterval = std::chrono::milliseconds(100);
    std::string text;
    const auto deadline = Clock::now() + limit;
    while (text.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error(texts.late);
        }
        if (server > 0) {
            // With a 250 ms limit and a server to watch, the polls last at most 100, 100 and 50
            // ms.
            left = std::min(left, kWatchInterval);
        }
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (ready <= 0) {
            // Checked only when poll brought no data, so output already in the pipe is read first.
            // This waitpid also reaps the child, so the caller must not wait for it again after
            // this error.
            if (server > 0 && ::waitpid(server, nullptr, WNOHANG) == server) {
                throw std::runtime_error(texts.ended);
            }
            continue;
        }
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error(texts.closed);
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // Text read past the first line break is dropped: "7\nready" returns "7".
    return text.substr(0, text.find('\n'));
}

}  // namespace quorvel::test
