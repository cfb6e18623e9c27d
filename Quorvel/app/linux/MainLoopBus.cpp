/*
 * Runs an sd-bus connection from Qt's event loop instead of a thread or a blocking wait. Socket
 * readiness and the bus's next deadline both end in dispatch(), which processes until sd-bus has
 * nothing left and then calls rearm() to set the write notifier and the timer for what the bus
 * wants next. Once processing fails or the bus is closed, connected_ turns false for good and both
 * methods return at once.
 */
#include "app/linux/MainLoopBus.h"

#include <poll.h>
#include <time.h>

#include <cstdint>
#include <limits>

namespace quorvel {

namespace {

std::uint64_t monotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000U +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000U;
}

}  // namespace

std::unique_ptr<MainLoopBus> MainLoopBus::connect(const std::optional<std::string>& address,
                                                  std::string* error) {
    sdbus::Bus bus;
    int r = 0;
    if (address) {
        r = sdbus::connect(address, bus);
    } else {
        sd_bus* raw = nullptr;
        r = sd_bus_open_user(&raw);
        bus.reset(raw);
    }
    if (r < 0) {
        if (error) {
            *error = sdbus::describeError(r);
        }
        return nullptr;
    }
    std::unique_ptr<MainLoopBus> pump(new MainLoopBus(std::move(bus)));
    // Nothing has looked at the bus's wishes yet, so this first call covers what it already wants
    // to write or time out.
    pump->rearm();
    return pump;
}

MainLoopBus::MainLoopBus(sdbus::Bus bus) : bus_(std::move(bus)) {
    const int fd = sd_bus_get_fd(bus_.get());
    readable_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    writable_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    // A socket with room in its buffer counts as writable, so a notifier left on would fire again
    // and again; rearm() turns it on only while the bus asks for POLLOUT.
    writable_->setEnabled(false);
    QObject::connect(readable_.get(), &QSocketNotifier::activated, this, &MainLoopBus::dispatch);
    QObject::connect(writable_.get(), &QSocketNotifier::activated, this, &MainLoopBus::dispatch);
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline_, &QTimer::timeout, this, &MainLoopBus::dispatch);
}

MainLoopBus::~MainLoopBus() {
    readable_->setEnabled(false);
    writable_->setEnabled(false);
}

void MainLoopBus::dispatch() {
    if (!connected_) {
        return;
    }
    int r = 0;
    // sd_bus_process handles at most one message per call and returns a positive number when it
    // made progress, so the loop ends at 0 (nothing left) or at a negative error.
    do {
        r = sd_bus_process(bus_.get(), nullptr);
    } while (r > 0);
    if (r < 0 || !sd_bus_is_open(bus_.get())) {
        connected_ = false;
        readable_->setEnabled(false);
        writable_->setEnabled(false);
        deadline_.stop();
        return;
    }
    rearm();
}

void MainLoopBus::rearm() {
    if (!connected_) {
        return;
    }
    const int events = sd_bus_get_events(bus_.get());
    if (events < 0) {
        // Closed under us: the next dispatch reports it.
        QTimer::singleShot(0, this, &MainLoopBus::dispatch);
        return;
    }
    writable_->setEnabled((events & POLLOUT) != 0);
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(bus_.get(), &until) < 0 ||
        until == std::numeric_limits<std::uint64_t>::max()) {
        deadline_.stop();
        return;
    }
    const std::uint64_t now = monotonicMicroseconds();
    // The bus gives an absolute monotonic time in microseconds, the timer takes milliseconds from
    // now. Rounding up keeps it from firing early: 1500 µs left gives (1500 + 999) / 1000 = 2 ms.
    // A deadline already past gives 0, which fires on the next turn of the loop.
    const std::uint64_t waitMs = until > now ? (until - now + 999U) / 1000U : 0U;
    // The cap of one day keeps the value within int; if it fires before the real deadline,
    // dispatch() finds nothing due and rearm() sets the timer again.
    deadline_.start(static_cast<int>(std::min<std::uint64_t>(waitMs, 24U * 3600U * 1000U)));
}

}  // namespace quorvel
