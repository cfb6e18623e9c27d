/*
 * Plays login1 for tests: method handlers and property getters run on the server thread and read
 * state that test threads set under `mutex_`. A Manager call is counted by the filter, then its
 * handler settles the outcome and passes a reply function to `answer`, which runs it at once or
 * queues it. The server loop replies to queued calls that are due before it processes messages,
 * and wakes `waitFor` afterwards. Signals are emitted through `runOnServer`. The mutex is not
 * recursive, so it must not be held while a reply function runs or a property change is emitted.
 */
#include "support/FakeLogind.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "support/TestConditions.h"

namespace quorvel::test {

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kUserPath = "/org/freedesktop/login1/user/self";
constexpr const char* kUserInterface = "org.freedesktop.login1.User";

}  // namespace

FakeLogind::FakeLogind(const std::string& busAddress) : server_(busAddress, "fake logind") {
    // sd-bus keeps pointers to these tables instead of copying them, so they are static and
    // outlive the registrations.
    static const sd_bus_vtable managerTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetSession", "s", "o", onGetSession, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Inhibit", "ssss", "h", onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
        SD_BUS_SIGNAL("SessionRemoved", "so", 0),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable sessionTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("LockedHint", "b", getLockedHint, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable userTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Display", "(so)", getDisplay, 0, 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus* bus = server_.bus();
    server_.require(
        sd_bus_add_object_vtable(bus, nullptr, kManagerPath, kManagerInterface, managerTable, this),
        "manager vtable");
    server_.require(
        sd_bus_add_object_vtable(bus, nullptr, kSessionPath, kSessionInterface, sessionTable, this),
        "session vtable");
    server_.require(
        sd_bus_add_object_vtable(bus, nullptr, kUserPath, kUserInterface, userTable, this),
        "user vtable");
    // Filters run ahead of the object handlers, so a call is already counted when its handler
    // starts.
    server_.require(sd_bus_add_filter(bus, nullptr, onMessage, this), "filter");
    // The name is requested last: a client that sees it owned must find the objects in place.
    server_.require(sd_bus_request_name(bus, kService, 0), "request name");
    // The first and last hooks work on `delayed_` from the server thread, which is why that vector
    // needs no lock.
    server_.start({
        .beforeProcessing = [this] { answerDueCalls(); },
        .afterProcessing = [this] { changed_.notify_all(); },
        .nextDueMs = [this] { return nextDueMs(); },
    });
}

FakeLogind::~FakeLogind() {
    // Once the server thread has stopped, `delayed_` can be read from here without a lock. Calls
    // still waiting get no reply; only their references are dropped.
    server_.stop();
    for (auto& call : delayed_) {
        sd_bus_message_unref(call.call);
    }
    for (const int fd : inhibitorReadEnds_) {
        ::close(fd);
    }
}

void FakeLogind::setCallerHasSession(bool has) {
    std::lock_guard lock(mutex_);
    callerHasSession_ = has;
}

void FakeLogind::setHasDisplaySession(bool has) {
    std::lock_guard lock(mutex_);
    hasDisplaySession_ = has;
}

void FakeLogind::setLockedHint(bool locked) {
    {
        std::lock_guard lock(mutex_);
        lockedHint_ = locked;
    }
    // sd-bus calls `getLockedHint` to put the new value into the signal, and that getter takes
    // `mutex_`, so the scope above has to release it first.
    server_.runOnServer([this] {
        sd_bus_emit_properties_changed(server_.bus(), kSessionPath, kSessionInterface, "LockedHint",
                                       nullptr);
    });
}

void FakeLogind::emitSessionRemoved() {
    server_.runOnServer([this] {
        // The id and path match those `getDisplay` reports, so a client can tell that its own
        // session is meant.
        server_.require(sd_bus_emit_signal(server_.bus(), kManagerPath, kManagerInterface,
                                           "SessionRemoved", "so", "31", kSessionPath),
                        "emit SessionRemoved");
    });
}

void FakeLogind::emitPrepareForSleep(bool sleeping) {
    server_.runOnServer([this, sleeping] {
        server_.require(sd_bus_emit_signal(server_.bus(), kManagerPath, kManagerInterface,
                                           "PrepareForSleep", "b", static_cast<int>(sleeping)),
                        "emit PrepareForSleep");
    });
}

// The delay is read when a call arrives, so calls already queued keep the due time they were
// given.
void FakeLogind::setManagerReplyDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    replyDelay_ = delay;
}

void FakeLogind::setInhibitAllowed(bool allowed) {
    std::lock_guard lock(mutex_);
    inhibitAllowed_ = allowed;
}

int FakeLogind::callCount() const {
    std::lock_guard lock(mutex_);
    return callCount_;
}

std::vector<FakeLogind::InhibitRequest> FakeLogind::inhibitRequests() const {
    std::lock_guard lock(mutex_);
    return inhibitRequests_;
}

// A poll with zero timeout asks each pipe without blocking. With three inhibitors handed out and
// one closed by its client, that one reports POLLHUP and the result is 2. Its read end stays in
// the list and is asked again on later calls.
int FakeLogind::heldInhibitors() const {
    std::lock_guard lock(mutex_);
    int held = 0;
    for (const int fd : inhibitorReadEnds_) {
        // The read end reports a hang-up once the client has closed every copy of its end.
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 0) == 0 || (pfd.revents & (POLLHUP | POLLERR)) == 0) {
            ++held;
        }
    }
    return held;
}

bool FakeLogind::waitFor(const std::function<bool()>& condition,
                         std::chrono::milliseconds limit) const {
    // Some changes (a client closing its inhibitor) send no message, so look again now and then.
    const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    // The condition runs without `mutex_` held, so it can call locking getters such as
    // `callCount`. It is checked at least once even with a zero limit, and again after the last
    // wait. A notification that falls between the check and the wait is lost; the short timeout
    // makes up for it.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

int FakeLogind::onMessage(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<FakeLogind*>(userdata);
    // Property reads count too, since they arrive as method calls on the standard Properties
    // interface. Delayed calls count on arrival, not when they are answered.
    if (sd_bus_message_is_method_call(message, nullptr, nullptr) > 0) {
        std::lock_guard lock(self->mutex_);
        ++self->callCount_;
    }
    // Zero lets the message go on to the handler it is meant for.
    return 0;
}

int FakeLogind::onGetSession(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<FakeLogind*>(userdata);
    const char* which = nullptr;
    const int r = sd_bus_message_read(call, "s", &which);
    if (r < 0) {
        return r;
    }
    bool found = false;
    {
        std::lock_guard lock(self->mutex_);
        // The outcome is settled on arrival, so a later `setCallerHasSession` does not change a
        // delayed reply. An argument other than "auto" gets the same error as a missing session.
        found = self->callerHasSession_ && std::string(which) == "auto";
    }
    self->answer(call, [found](sd_bus_message* m) {
        if (found) {
            sd_bus_reply_method_return(m, "o", kSessionPath);
        } else {
            sd_bus_reply_method_errorf(m, "org.freedesktop.login1.NoSessionForPID",
                                       "Caller does not belong to any known session");
        }
    });
    // A positive result tells sd-bus that the call is dealt with, even if its reply is still
    // queued in `delayed_`.
    return 1;
}

int FakeLogind::onInhibit(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<FakeLogind*>(userdata);
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    const int r = sd_bus_message_read(call, "ssss", &what, &who, &why, &mode);
    if (r < 0) {
        return r;
    }
    bool allowed = false;
    {
        std::lock_guard lock(self->mutex_);
        // The request is recorded whether or not it will be allowed, so tests can also inspect
        // refused ones.
        self->inhibitRequests_.push_back({what, who, why, mode});
        allowed = self->inhibitAllowed_;
    }
    self->answer(call, [self, allowed](sd_bus_message* m) {
        if (!allowed) {
            sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.AccessDenied",
                                       "Permission denied");
            return;
        }
        // The pipe is made only when the reply goes out, so a delayed inhibitor does not count as
        // held before then.
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            sd_bus_reply_method_errno(m, errno, nullptr);
            return;
        }
        // The reply carries a copy of the write end; ours goes at once.
        sd_bus_reply_method_return(m, "h", fds[1]);
        ::close(fds[1]);
        std::lock_guard lock(self->mutex_);
        self->inhibitorReadEnds_.push_back(fds[0]);
    });
    return 1;
}

int FakeLogind::getLockedHint(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                              const char* /*property*/, sd_bus_message* reply, void* userdata,
                              sd_bus_error* /*error*/) {
    auto* self = static_cast<FakeLogind*>(userdata);
    // sd-bus reads a "b" argument as an int, so the flag is widened before it is appended.
    int locked = 0;
    {
        std::lock_guard lock(self->mutex_);
        locked = self->lockedHint_ ? 1 : 0;
    }
    return sd_bus_message_append(reply, "b", locked);
}

int FakeLogind::getDisplay(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                           const char* /*property*/, sd_bus_message* reply, void* userdata,
                           sd_bus_error* /*error*/) {
    auto* self = static_cast<FakeLogind*>(userdata);
    bool has = false;
    {
        std::lock_guard lock(self->mutex_);
        has = self->hasDisplaySession_;
    }
    // logind's way of saying "no display session": an empty id and the root path.
    return has ? sd_bus_message_append(reply, "(so)", "31", kSessionPath)
               : sd_bus_message_append(reply, "(so)", "", "/");
}

void FakeLogind::answer(sd_bus_message* call, std::function<void(sd_bus_message*)> reply) {
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(mutex_);
        delay = replyDelay_;
    }
    // The lock is already released here because the Inhibit reply takes it again.
    if (delay.count() <= 0) {
        reply(call);
        return;
    }
    // sd-bus drops its own reference after the handler returns, so the queue takes one.
    // `answerDueCalls` or the destructor releases it.
    delayed_.push_back(
        {std::chrono::steady_clock::now() + delay, sd_bus_message_ref(call), std::move(reply)});
}

void FakeLogind::answerDueCalls() {
    const auto now = std::chrono::steady_clock::now();
    // Calls not yet due move to the front and the due ones to the back, each group in arrival
    // order. With due times 20, 50 and 10 at time 30, the one at 50 stays queued and the replies
    // go to 20, then 10.
    auto due = std::stable_partition(delayed_.begin(), delayed_.end(),
                                     [now](const Delayed& call) { return call.due > now; });
    std::vector<Delayed> ready(std::make_move_iterator(due),
                               std::make_move_iterator(delayed_.end()));
    delayed_.erase(due, delayed_.end());
    for (auto& call : ready) {
        call.answer(call.call);
        sd_bus_message_unref(call.call);
    }
}

// Returns -1 when nothing is queued, otherwise the wait for the earliest call, from 0 to 1000 ms.
// Rounding up avoids waking just before a call is due: waits of 250.2 and 40.5 ms become 251 and
// 41, and 41 is returned. An overdue call gives 0, and one 3000 ms away gives 1000.
int FakeLogind::nextDueMs() const {
    std::int64_t next = -1;
    for (const auto& call : delayed_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              call.due - std::chrono::steady_clock::now())
                              .count();
        const std::int64_t bounded = std::max<std::int64_t>(left, 0);
        next = next < 0 ? bounded : std::min(next, bounded);
    }
    return static_cast<int>(std::min<std::int64_t>(next, 1000));
}

}  // namespace quorvel::test
