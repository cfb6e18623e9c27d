/*
 * Runs an sd-bus connection on its own thread so that a test can act as a bus service. The
 * constructor opens the connection and an eventfd, and start() launches serve(), which alternates
 * between queued commands, hooks, bus messages and a poll on both descriptors. Other threads reach
 * the loop through runOnServer(), which queues work under the mutex, writes the eventfd and waits
 * for the result.
 */
#include "support/BusServiceThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <stdexcept>

#include "support/TestConditions.h"

namespace quorvel::test {

namespace {

// sd_bus_get_timeout reports an absolute CLOCK_MONOTONIC time in microseconds, so pollTimeoutMs()
// needs the same clock and unit to subtract.
std::uint64_t monotonicMicroseconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000U +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000U;
}

}  // namespace

BusServiceThread::BusServiceThread(const std::string& busAddress, std::string service)
    : service_(std::move(service)) {
    try {
        require(sd_bus_new(&bus_), "sd_bus_new");
        require(sd_bus_set_address(bus_, busAddress.c_str()), "set address");
        require(sd_bus_set_bus_client(bus_, 1), "set bus client");
        require(sd_bus_start(bus_), "start");
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        require(wakeFd_ < 0 ? -errno : 0, "eventfd");
    } catch (...) {
        // A throwing constructor never reaches the destructor, so the bus is released here.
        sd_bus_close_unref(bus_);
        throw;
    }
}

BusServiceThread::~BusServiceThread() {
    stop();
    sd_bus_close_unref(bus_);
    ::close(wakeFd_);
}

void BusServiceThread::start(Hooks hooks) {
    hooks_ = std::move(hooks);
    thread_ = std::thread([this] { serve(); });
}

void BusServiceThread::stop() {
    if (!thread_.joinable()) {
        return;
    }
    // The flag is set before the wake-up, so the woken loop sees it on its next check.
    stopping_.store(true);
    wake();
    thread_.join();
}

void BusServiceThread::require(int r, const char* what) const {
    if (r < 0) {
        throw std::runtime_error(service_ + ": " + what + " failed: " + std::to_string(-r));
    }
}

// Must not be called from a command or hook: the wait would block the very loop that has to run
// the command. An exception thrown by the command is rethrown here by done.get().
void BusServiceThread::runOnServer(std::function<void()> command) {
    std::future<void> done;
    {
        std::lock_guard lock(mutex_);
        commands_.emplace_back(std::move(command), std::promise<void>());
        // Taken while the lock is held, because serve() may swap the queue away as soon as it is
        // released.
        done = commands_.back().second.get_future();
    }
    wake();
    if (done.wait_for(scaled(std::chrono::seconds(10))) != std::future_status::ready) {
        throw std::runtime_error(service_ + ": the server thread did not respond");
    }
    done.get();
}

void BusServiceThread::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

int BusServiceThread::pollTimeoutMs() const {
    // At most a second, so that a missed wake-up costs no more than that.
    std::int64_t timeout = 1000;
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
        const std::uint64_t now = monotonicMicroseconds();
        // Rounds up, so 1500 microseconds left gives 2 ms; rounding down would end the poll before
        // the deadline. A deadline already past gives 0.
        timeout = std::min<std::int64_t>(
            timeout, until > now ? static_cast<std::int64_t>((until - now + 999U) / 1000U) : 0);
    }
    if (hooks_.nextDueMs) {
        const int due = hooks_.nextDueMs();
        if (due >= 0) {
            timeout = std::min<std::int64_t>(timeout, due);
        }
    }
    return static_cast<int>(timeout);
}

void BusServiceThread::serve() {
    while (!stopping_.load()) {
        decltype(commands_) commands;
        {
            std::lock_guard lock(mutex_);
            // Swapping lets the commands run without the mutex, so callers can keep queueing.
            commands.swap(commands_);
        }
        for (auto& [command, done] : commands) {
            try {
                command();
                done.set_value();
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        }
        if (hooks_.beforeProcessing) {
            hooks_.beforeProcessing();
        }
        int r = 0;
        // Repeats until nothing is left to process, since messages already read into sd-bus's
        // queue would not make the descriptor readable again.
        do {
            r = sd_bus_process(bus_, nullptr);
        } while (r > 0);
        if (hooks_.afterProcessing) {
            hooks_.afterProcessing();
        }
        if (r < 0) {
            return;
        }
        const int events = sd_bus_get_events(bus_);
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(events < 0 ? 0 : events), 0},
                         {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, pollTimeoutMs()) > 0 && (fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            // Reading resets the counter; otherwise every later poll would return at once.
            [[maybe_unused]] const auto drained = ::read(wakeFd_, &count, sizeof count);
        }
    }
}

}  // namespace quorvel::test
