// The floor of the app at rest: the least a process can do that ticks every 2 seconds on a store
// like ours (FloorTick.h). It sleeps to absolute deadlines, so each tick is one wake-up; SIGTERM
// or SIGINT end it.
//
//   orbenu_idle_floor STORE KEY [KEY...]
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

#include "FloorTick.h"

namespace {

volatile sig_atomic_t stopRequested = 0;

void requestStop(int) {
    stopRequested = 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: orbenu_idle_floor STORE KEY [KEY...]\n");
        return 64;
    }
    quorvel::bench::FloorTick tick(argv[1], {argv + 2, argv + argc});
    if (!tick.ready()) {
        return 1;
    }

    struct sigaction action {};
    action.sa_handler = requestStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (stopRequested == 0) {
        next.tv_sec += 2;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
            if (stopRequested != 0) {
                break;
            }
        }
        if (stopRequested != 0) {
            break;
        }
        if (!tick.run()) {
            return 1;
        }
    }
    return 0;
}
