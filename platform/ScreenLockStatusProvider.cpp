#include "platform/ScreenLockStatusProvider.h"

#include <cstring>
#include <utility>

namespace quorvel {

namespace {

bool equals(const char* text, const char* expected) {
    return text != nullptr && std::strcmp(text, expected) == 0;
}

}  // namespace

ScreenLockStatusProvider::ScreenLockStatusProvider(std::optional<std::string> busAddress,
                                                   ScreenLockProbeTiming timing)
    : busAddress_(std::move(busAddress)), timing_(std::move(timing)) {}

std::chrono::steady_clock::time_point ScreenLockStatusProvider::now() const {
    return timing_.now ? timing_.now() : std::chrono::steady_clock::now();
}

bool ScreenLockStatusProvider::isScreenLocked() {
    // First what logind said since the last tick: a change of the hint, a restart of logind
    // (which also ends a wait for the retry), a session that went.
    if (bus_ && !takeInSignals()) {
        dropBus();
    }
    const auto current = now();
    if (retryAt_ && current < *retryAt_) {
        return false;
    }
    retryAt_.reset();
    if (lockedHint_ && !watchFailed_) {
        return *lockedHint_;
    }
    // One budget for the whole probe, however many calls it takes.
    const auto locked = probe(std::chrono::steady_clock::now() + timing_.budget);
    if (locked) {
        return *locked;
    }
    // The session may have ended and the bus may be gone: look both up again at the retry.
    forgetSession();
    if (bus_ && sd_bus_is_open(bus_.get()) <= 0) {
        dropBus();
    }
    retryAt_ = current + timing_.retryDelay;
    return false;
}

bool ScreenLockStatusProvider::takeInSignals() {
    int r = 0;
    do {
        r = sd_bus_process(bus_.get(), nullptr);
    } while (r > 0);
    return r >= 0;
}

void ScreenLockStatusProvider::forgetSession() {
    sessionPath_.clear();
    usesDisplaySession_ = false;
    lockedHint_.reset();
    hintWatch_.reset();
}

void ScreenLockStatusProvider::dropBus() {
    forgetSession();
    ownerWatch_.reset();
    sessionsWatch_.reset();
    logindOwner_.clear();
    watchFailed_ = false;
    bus_.reset();
}

std::optional<bool> ScreenLockStatusProvider::probe(
    std::chrono::steady_clock::time_point deadline) {
    if (!bus_) {
        if (sdbus::connect(busAddress_, bus_) < 0) {
            return std::nullopt;
        }
        if (!watchLogind()) {
            watchFailed_ = true;
        }
    }
    if (sessionPath_.empty()) {
        auto session = findSession(deadline);
        if (!session) {
            return std::nullopt;
        }
        sessionPath_ = std::move(*session);
        // Subscribed before the hint is read: the bus handles a client's messages in order, so
        // no change can fall between the read and the subscription.
        if (!watchSession()) {
            watchFailed_ = true;
        }
    }
    const auto hint = readLockedHint(deadline);
    // A restart of logind seen while waiting for the answer has made the session unknown again:
    // answer this once, but do not keep it.
    if (!sessionPath_.empty()) {
        lockedHint_ = hint;
    }
    return hint;
}

bool ScreenLockStatusProvider::watchLogind() {
    sd_bus_slot* owner = nullptr;
    sd_bus_slot* sessions = nullptr;
    const int r = sd_bus_add_match_async(
        bus_.get(), &owner,
        "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
        "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
        "arg0='org.freedesktop.login1'",
        onLogindOwnerChanged, onMatchInstalled, this);
    if (r < 0) {
        return false;
    }
    ownerWatch_.reset(owner);
    const int s = sd_bus_add_match_async(
        bus_.get(), &sessions,
        "type='signal',path='/org/freedesktop/login1',interface='org.freedesktop.login1.Manager'",
        onSessionsChanged, onMatchInstalled, this);
    if (s < 0) {
        return false;
    }
    sessionsWatch_.reset(sessions);
    return true;
}

bool ScreenLockStatusProvider::watchSession() {
    const std::string rule =
        "type='signal',path='" + sessionPath_ +
        "',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
        "arg0='org.freedesktop.login1.Session'";
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match_async(bus_.get(), &slot, rule.c_str(), onPropertiesChanged,
                               onMatchInstalled, this) < 0) {
        return false;
    }
    hintWatch_.reset(slot);
    return true;
}

int ScreenLockStatusProvider::onMatchInstalled(sd_bus_message* message, void* userdata,
                                               sd_bus_error* /*error*/) {
    if (sd_bus_message_is_method_error(message, nullptr) > 0) {
        static_cast<ScreenLockStatusProvider*>(userdata)->watchFailed_ = true;
    }
    return 1;
}

int ScreenLockStatusProvider::onPropertiesChanged(sd_bus_message* message, void* userdata,
                                                  sd_bus_error* /*error*/) {
    auto* self = static_cast<ScreenLockStatusProvider*>(userdata);
    // Anyone on the bus may send a signal with this path; only logind's own counts.
    if (self->logindOwner_.empty() ||
        !equals(sd_bus_message_get_sender(message), self->logindOwner_.c_str()) ||
        !equals(sd_bus_message_get_path(message), self->sessionPath_.c_str())) {
        return 0;
    }
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0 ||
        !equals(interface, sdbus::kSessionInterface)) {
        return 0;
    }
    std::optional<bool> changed;
    bool unreadable = sd_bus_message_enter_container(message, 'a', "{sv}") < 0;
    while (!unreadable) {
        const int entered = sd_bus_message_enter_container(message, 'e', "sv");
        if (entered <= 0) {
            unreadable = entered < 0;
            break;
        }
        const char* name = nullptr;
        unreadable = sd_bus_message_read(message, "s", &name) < 0;
        if (!unreadable && equals(name, "LockedHint")) {
            int locked = 0;
            unreadable = sd_bus_message_read(message, "v", "b", &locked) < 0;
            changed = locked != 0;
        } else if (!unreadable) {
            unreadable = sd_bus_message_skip(message, "v") < 0;
        }
        unreadable = unreadable || sd_bus_message_exit_container(message) < 0;
    }
    bool invalidated = false;
    if (!unreadable && sd_bus_message_exit_container(message) >= 0 &&
        sd_bus_message_enter_container(message, 'a', "s") >= 0) {
        const char* name = nullptr;
        while (sd_bus_message_read(message, "s", &name) > 0) {
            invalidated = invalidated || equals(name, "LockedHint");
        }
    }
    if (unreadable || invalidated) {
        // Not sure what the hint is now: the next call reads it.
        self->lockedHint_.reset();
    } else if (changed) {
        self->lockedHint_ = changed;
    }
    return 0;
}

int ScreenLockStatusProvider::onLogindOwnerChanged(sd_bus_message* message, void* userdata,
                                                   sd_bus_error* /*error*/) {
    auto* self = static_cast<ScreenLockStatusProvider*>(userdata);
    if (!equals(sd_bus_message_get_sender(message), "org.freedesktop.DBus")) {
        return 0;
    }
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 ||
        !equals(name, "org.freedesktop.login1")) {
        return 0;
    }
    // A restarted logind has a new name and knows sessions by what it finds; ask it afresh,
    // at once rather than at the next retry.
    self->forgetSession();
    self->logindOwner_.clear();
    if (newOwner != nullptr && *newOwner != '\0') {
        self->retryAt_.reset();
    }
    return 0;
}

int ScreenLockStatusProvider::onSessionsChanged(sd_bus_message* message, void* userdata,
                                                sd_bus_error* /*error*/) {
    auto* self = static_cast<ScreenLockStatusProvider*>(userdata);
    if (self->logindOwner_.empty() ||
        !equals(sd_bus_message_get_sender(message), self->logindOwner_.c_str())) {
        return 0;
    }
    const bool removed =
        sd_bus_message_is_signal(message, sdbus::kManagerInterface, "SessionRemoved") > 0;
    const bool added =
        sd_bus_message_is_signal(message, sdbus::kManagerInterface, "SessionNew") > 0;
    if (!removed && !added) {
        return 0;
    }
    const char* id = nullptr;
    const char* path = nullptr;
    if (sd_bus_message_read(message, "so", &id, &path) < 0) {
        return 0;
    }
    // Our session ended, or a new one may now be the user's display session.
    if ((removed && equals(path, self->sessionPath_.c_str())) ||
        (added && self->usesDisplaySession_)) {
        self->forgetSession();
        self->retryAt_.reset();
    }
    return 0;
}

std::optional<std::string> ScreenLockStatusProvider::findSession(
    std::chrono::steady_clock::time_point deadline) {
    sdbus::Message call;
    if (sdbus::newLogindCall(bus_.get(), sdbus::kLogindPath, sdbus::kManagerInterface, "GetSession",
                             call) < 0 ||
        sd_bus_message_append(call.get(), "s", "auto") < 0) {
        return std::nullopt;
    }
    sdbus::Message reply;
    std::string errorName;
    const int r = sdbus::callUntil(bus_.get(), call.get(), deadline, reply, &errorName);
    if (r >= 0) {
        const char* path = nullptr;
        if (sd_bus_message_read(reply.get(), "o", &path) < 0 || path == nullptr) {
            return std::nullopt;
        }
        usesDisplaySession_ = false;
        return std::string(path);
    }
    // A process started outside a session (a user service, say) still belongs to the user's
    // graphical session. Anything but logind's own refusal means logind is not there to ask.
    if (errorName.rfind("org.freedesktop.login1.", 0) != 0) {
        return std::nullopt;
    }
    auto display = displaySession(deadline);
    usesDisplaySession_ = display.has_value();
    return display;
}

std::optional<std::string> ScreenLockStatusProvider::displaySession(
    std::chrono::steady_clock::time_point deadline) {
    sdbus::Message call;
    if (sdbus::newLogindCall(bus_.get(), "/org/freedesktop/login1/user/self",
                             sdbus::kPropertiesInterface, "Get", call) < 0 ||
        sd_bus_message_append(call.get(), "ss", sdbus::kUserInterface, "Display") < 0) {
        return std::nullopt;
    }
    sdbus::Message reply;
    if (sdbus::callUntil(bus_.get(), call.get(), deadline, reply) < 0) {
        return std::nullopt;
    }
    const char* id = nullptr;
    const char* path = nullptr;
    if (sd_bus_message_read(reply.get(), "v", "(so)", &id, &path) < 0 || id == nullptr ||
        path == nullptr || *id == '\0') {
        return std::nullopt;
    }
    return std::string(path);
}

std::optional<bool> ScreenLockStatusProvider::readLockedHint(
    std::chrono::steady_clock::time_point deadline) {
    sdbus::Message call;
    if (sdbus::newLogindCall(bus_.get(), sessionPath_.c_str(), sdbus::kPropertiesInterface, "Get",
                             call) < 0 ||
        sd_bus_message_append(call.get(), "ss", sdbus::kSessionInterface, "LockedHint") < 0) {
        return std::nullopt;
    }
    sdbus::Message reply;
    if (sdbus::callUntil(bus_.get(), call.get(), deadline, reply) < 0) {
        return std::nullopt;
    }
    int locked = 0;
    if (sd_bus_message_read(reply.get(), "v", "b", &locked) < 0) {
        return std::nullopt;
    }
    // The logind that answered is the one whose signals count from now on.
    const char* sender = sd_bus_message_get_sender(reply.get());
    logindOwner_ = sender != nullptr ? sender : "";
    return locked != 0;
}

}  // namespace quorvel
