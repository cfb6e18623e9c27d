/*
 * Follows logind's PrepareForSleep signal on a thread of its own and hands each event to the
 * scheduler, while a delay inhibitor holds sleep back until the callback has run. startMonitoring
 * connects and starts a Listener, whose thread alone then drives the bus. The signal is posted as
 * willSleep, which runs the callback and closes the inhibitor, or as didWake, which asks the
 * Listener for a new inhibitor and then runs its callback. Both work on Shared, which posted work
 * keeps alive, and do nothing once their run is over.
 */
#include "platform/SleepMonitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/SdBus.h"

namespace quorvel {

// State shared by the monitor, the work it posts and its bus thread. The callbacks,
// `monitoring`, `generation` and `listener` are touched on the main thread only; the inhibitor
// fd passes between the threads under its mutex.
struct SleepMonitor::Shared {
    explicit Shared(std::shared_ptr<AppLogging> log) : logger(std::move(log)) {}

    std::shared_ptr<AppLogging> logger;
    std::function<void()> onWillSleep;
    std::function<void()> onDidWake;
    bool monitoring = false;
    // Counts startMonitoring() calls, so that work posted during an earlier run is dropped.
    std::uint64_t generation = 0;
    // Not owned: points into the monitor's `listener_` and is cleared before that is destroyed.
    Listener* listener = nullptr;

    std::mutex inhibitorMutex;
    // -1 when none is held. Closing the fd is what tells logind that sleep may go on.
    int inhibitorFd = -1;

    // Kept across runs, so each of these messages is logged at most once per monitor, however
    // often monitoring is restarted.
    std::atomic<bool> toldNoBus{false};
    std::atomic<bool> toldLostBus{false};
    std::atomic<bool> toldNoInhibitor{false};

    // Both tests are needed: work posted in run 1 and executed after a stop and a new start finds
    // `monitoring` true again, but 1 is no longer the generation.
    bool isCurrent(std::uint64_t run) const { return monitoring && run == generation; }
    bool holdsInhibitor();
    void keepInhibitor(int fd);
    void releaseInhibitor();
    void willSleep(std::uint64_t run);
    void didWake(std::uint64_t run);
    void tellOnce(std::atomic<bool>& told, const std::string& message);
};

// Owns the bus connection of one monitoring run and the thread that reads it.
class SleepMonitor::Listener {
  public:
    Listener(sdbus::Bus bus, std::shared_ptr<Shared> shared,
             std::shared_ptr<MainScheduling> scheduler, std::uint64_t run)
        : bus_(std::move(bus)),
          shared_(std::move(shared)),
          scheduler_(std::move(scheduler)),
          run_(run) {}

    // The flag is set before the wake-up, so the woken thread sees it. The join comes before the
    // eventfd and the bus are closed, because the thread uses both until it returns.
    ~Listener() {
        stopping_.store(true);
        wake();
        if (thread_.joinable()) {
            thread_.join();
        }
        if (wakeFd_ >= 0) {
            ::close(wakeFd_);
        }
    }

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    /// Subscribes to PrepareForSleep and starts the bus thread. Negative errno on failure.
    int start() {
        // The eventfd stays readable until it is read, so a wake-up sent before the thread reaches
        // poll is not lost.
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) {
            return -errno;
        }
        // Only the owner of logind's name may send this signal; the bus checks the sender.
        // Without an install callback a refused match closes the connection, which the bus
        // thread then reports.
        const int r = sd_bus_match_signal_async(
            bus_.get(), nullptr, sdbus::kLogindService, sdbus::kLogindPath,
            sdbus::kManagerInterface, "PrepareForSleep", onPrepareForSleep, nullptr, this);
        if (r < 0) {
            return r;
        }
        // Started last: from here on the bus connection belongs to the new thread, and sd-bus
        // objects must not be used from two threads at once.
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& error) {
            return -error.code().value();
        }
        return 0;
    }

    /// Asks the bus thread to take a new inhibitor unless one is held. Any thread.
    void requestInhibitor() {
        // Set before waking: the loop drains the eventfd first and looks at the flag on its next
        // turn, so a request made in between is still seen.
        inhibitorWanted_.store(true);
        wake();
    }

  private:
    void wake() {
        if (wakeFd_ >= 0) {
            const std::uint64_t one = 1;
            // The result can be ignored: a write refused because the counter is full leaves the
            // eventfd readable, which is all the wake-up needs.
            [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
        }
    }

    void run() {
        while (!stopping_.load()) {
            takeInhibitorIfWanted();
            int r = 0;
            // Processed until nothing is left, because poll sees only the socket and not messages
            // sd-bus has already read into its own queue.
            do {
                r = sd_bus_process(bus_.get(), nullptr);
            } while (r > 0 && !stopping_.load());
            if (r < 0) {
                lost(r);
                return;
            }
            if (stopping_.load()) {
                return;
            }
            // Asked anew on each turn, since the events to wait for change with the connection's
            // state, for instance when output is queued.
            const int events = sd_bus_get_events(bus_.get());
            if (events < 0) {
                lost(events);
                return;
            }
            pollfd fds[2] = {{sd_bus_get_fd(bus_.get()), static_cast<short>(events), 0},
                             {wakeFd_, POLLIN, 0}};
            if (::poll(fds, 2, pollTimeoutMs()) < 0 && errno != EINTR) {
                lost(-errno);
                return;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                // One read resets the counter however many wake-ups came in; without it poll would
                // return at once on every turn.
                std::uint64_t count = 0;
                [[maybe_unused]] const auto drained = ::read(wakeFd_, &count, sizeof count);
            }
        }
    }

    // sd-bus gives an absolute CLOCK_MONOTONIC time in microseconds, while poll wants milliseconds
    // from now. UINT64_MAX means no timeout, which becomes poll's -1.
    int pollTimeoutMs() {
        std::uint64_t until = 0;
        if (sd_bus_get_timeout(bus_.get(), &until) < 0 || until == UINT64_MAX) {
            return -1;
        }
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        const std::uint64_t now = static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000U +
                                  static_cast<std::uint64_t>(ts.tv_nsec) / 1000U;
        if (until <= now) {
            return 0;
        }
        // Rounded up, so that poll does not return just before the timeout and spin: 1500 µs left
        // gives 2 ms, and 1 µs gives 1 ms instead of 0. The cap of 60000 ms keeps the value within
        // int; a longer wait simply takes another turn.
        return static_cast<int>(std::min<std::uint64_t>((until - now + 999U) / 1000U, 60'000U));
    }

    // The bus thread ends after this report. Since startMonitoring returns early while
    // `monitoring` is set, watching resumes only after stopMonitoring and a new start.
    void lost(int r) {
        shared_->tellOnce(shared_->toldLostBus,
                          "SleepMonitor: Verbindung zum System-Bus verloren (" +
                              sdbus::describeError(r) +
                              "); Ruhezustand und Aufwachen werden nicht mehr beobachtet.");
    }

    void takeInhibitorIfWanted() {
        // The exchange uses up the request even when a call is in flight or an inhibitor is held.
        // A failed attempt is therefore not repeated until didWake asks again.
        if (!inhibitorWanted_.exchange(false) || inhibitPending_ || shared_->holdsInhibitor()) {
            return;
        }
        sdbus::Message call;
        if (sdbus::newLogindCall(bus_.get(), sdbus::kLogindPath, sdbus::kManagerInterface,
                                 "Inhibit", call) < 0 ||
            sd_bus_message_append(call.get(), "ssss", "sleep", "Orbenu",
                                  "Arbeitszeit bis zum Ruhezustand erfassen", "delay") < 0) {
            return;
        }
        // The reply callback runs from sd_bus_process on this same thread, so it cannot come
        // before the pending flag is set. The timeout of 0 selects sd-bus's default.
        if (sd_bus_call_async(bus_.get(), nullptr, call.get(), onInhibitReply, this, 0) >= 0) {
            inhibitPending_ = true;
        }
    }

    static int onInhibitReply(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
        auto* self = static_cast<Listener*>(userdata);
        // Cleared first, whatever the reply holds, or no later request would ever be sent.
        self->inhibitPending_ = false;
        if (sd_bus_is_open(self->bus_.get()) <= 0) {
            // The connection is going; the bus thread reports that on its own.
            return 0;
        }
        if (sd_bus_message_is_method_error(reply, nullptr) > 0) {
            const sd_bus_error* error = sd_bus_message_get_error(reply);
            const std::string name =
                error != nullptr && error->name != nullptr ? error->name : "unbekannt";
            self->shared_->tellOnce(self->shared_->toldNoInhibitor,
                                    "SleepMonitor: Ruhezustand kann nicht verzögert werden (" +
                                        name + "); der letzte Tick davor kann ausfallen.");
            return 0;
        }
        int fd = -1;
        if (sd_bus_message_read(reply, "h", &fd) < 0) {
            return 0;
        }
        // The reply owns its fd; keep a copy of our own.
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        // The copy is numbered 3 or higher, clear of the standard streams, and outlives the reply.
        // keepInhibitor takes ownership of it.
        if (own >= 0) {
            self->shared_->keepInhibitor(own);
        }
        return 0;
    }

    static int onPrepareForSleep(sd_bus_message* signal, void* userdata, sd_bus_error* /*error*/) {
        auto* self = static_cast<Listener*>(userdata);
        int sleeping = 0;
        if (sd_bus_message_read(signal, "b", &sleeping) < 0) {
            return 0;
        }
        try {
            // The posted work captures the shared state and the run number, not the Listener,
            // which may be gone by the time the work executes.
            auto shared = self->shared_;
            const std::uint64_t run = self->run_;
            if (sleeping != 0) {
                self->scheduler_->post([shared, run] { shared->willSleep(run); });
            } else {
                self->scheduler_->post([shared, run] { shared->didWake(run); });
            }
        } catch (...) {
            // Nothing may unwind through sd-bus; a lost event costs one tick at most.
        }
        return 0;
    }

    sdbus::Bus bus_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<MainScheduling> scheduler_;
    std::uint64_t run_;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    // Starts out true, so the thread's first turn asks for an inhibitor without a separate
    // request.
    std::atomic<bool> inhibitorWanted_{true};
    bool inhibitPending_ = false;  // bus thread only
    std::thread thread_;
};

bool SleepMonitor::Shared::holdsInhibitor() {
    std::lock_guard lock(inhibitorMutex);
    return inhibitorFd >= 0;
}

// Takes ownership of `fd`. When one is already held the new one is closed, since a second open
// inhibitor would go on delaying sleep after the first was released.
void SleepMonitor::Shared::keepInhibitor(int fd) {
    std::lock_guard lock(inhibitorMutex);
    if (inhibitorFd >= 0) {
        ::close(fd);
        return;
    }
    inhibitorFd = fd;
}

void SleepMonitor::Shared::releaseInhibitor() {
    std::lock_guard lock(inhibitorMutex);
    if (inhibitorFd >= 0) {
        ::close(inhibitorFd);
        // Marks it as gone, so that a second release cannot close an unrelated file that was given
        // the same number.
        inhibitorFd = -1;
    }
}

void SleepMonitor::Shared::willSleep(std::uint64_t run) {
    if (!isCurrent(run)) {
        return;
    }
    // Let go even when the callback throws: logind must not wait for us any longer.
    struct Release {
        Shared& shared;
        ~Release() { shared.releaseInhibitor(); }
    } release{*this};
    // A copy, so that the callback may replace itself.
    const auto callback = onWillSleep;
    if (callback) {
        callback();
    }
}

void SleepMonitor::Shared::didWake(std::uint64_t run) {
    if (!isCurrent(run)) {
        return;
    }
    // Asked for before the callback runs, so that a throwing callback cannot leave the next sleep
    // without an inhibitor.
    if (listener != nullptr) {
        listener->requestInhibitor();
    }
    const auto callback = onDidWake;
    if (callback) {
        callback();
    }
}

void SleepMonitor::Shared::tellOnce(std::atomic<bool>& told, const std::string& message) {
    if (!told.exchange(true) && logger) {
        logger->info(message);
    }
}

SleepMonitor::SleepMonitor(std::shared_ptr<MainScheduling> scheduler,
                           std::shared_ptr<AppLogging> logger,
                           std::optional<std::string> busAddress)
    : scheduler_(std::move(scheduler)),
      busAddress_(std::move(busAddress)),
      shared_(std::make_shared<Shared>(std::move(logger))) {}

SleepMonitor::~SleepMonitor() {
    stopMonitoring();
}

void SleepMonitor::setOnWillSleep(std::function<void()> callback) {
    shared_->onWillSleep = std::move(callback);
}

void SleepMonitor::setOnDidWake(std::function<void()> callback) {
    shared_->onDidWake = std::move(callback);
}

void SleepMonitor::startMonitoring() {
    if (shared_->monitoring) {
        return;
    }
    // Stays set even when connecting fails below, so another attempt needs stopMonitoring first.
    shared_->monitoring = true;
    // Raised before the Listener is built, which carries the number into all the work it posts.
    ++shared_->generation;
    // Connecting does not wait for the bus; only a missing bus fails here.
    sdbus::Bus bus;
    int r = sdbus::connect(busAddress_, bus);
    if (r >= 0) {
        auto listener =
            std::make_unique<Listener>(std::move(bus), shared_, scheduler_, shared_->generation);
        r = listener->start();
        if (r >= 0) {
            listener_ = std::move(listener);
            shared_->listener = listener_.get();
            return;
        }
    }
    // Also reached when the subscription, the eventfd or the thread failed; `r` then holds that
    // error, and the Listener is already destroyed.
    shared_->tellOnce(shared_->toldNoBus,
                      "SleepMonitor: Kein System-Bus (" + sdbus::describeError(r) +
                          "); Ruhezustand und Aufwachen werden nicht beobachtet.");
}

void SleepMonitor::stopMonitoring() {
    if (!shared_->monitoring) {
        return;
    }
    shared_->monitoring = false;
    shared_->listener = nullptr;
    // Joins the bus thread. Only after that can no late reply store another inhibitor, so the
    // release has to follow it.
    listener_.reset();
    shared_->releaseInhibitor();
}

}  // namespace quorvel
