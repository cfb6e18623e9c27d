#include "platform/ScreenLockStatusProvider.h"

#include <utility>

namespace quorvel {

ScreenLockStatusProvider::ScreenLockStatusProvider(std::optional<std::string> busAddress,
                                                   ScreenLockProbeTiming timing)
    : busAddress_(std::move(busAddress)), timing_(std::move(timing)) {}

std::chrono::steady_clock::time_point ScreenLockStatusProvider::now() const {
    return timing_.now ? timing_.now() : std::chrono::steady_clock::now();
}

bool ScreenLockStatusProvider::isScreenLocked() {
    const auto current = now();
    if (retryAt_ && current < *retryAt_) {
        return false;
    }
    retryAt_.reset();
    // One budget for the whole probe, however many calls it takes.
    const auto locked = probe(std::chrono::steady_clock::now() + timing_.budget);
    if (locked) {
        return *locked;
    }
    // The session may have ended and the bus may be gone: look both up again at the retry.
    sessionPath_.clear();
    if (bus_ && sd_bus_is_open(bus_.get()) <= 0) {
        bus_.reset();
    }
    retryAt_ = current + timing_.retryDelay;
    return false;
}

std::optional<bool> ScreenLockStatusProvider::probe(
    std::chrono::steady_clock::time_point deadline) {
    if (!bus_ && sdbus::connect(busAddress_, bus_) < 0) {
        return std::nullopt;
    }
    if (sessionPath_.empty()) {
        auto session = findSession(deadline);
        if (!session) {
            return std::nullopt;
        }
        sessionPath_ = std::move(*session);
    }
    return readLockedHint(deadline);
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
        return std::string(path);
    }
    // A process started outside a session (a user service, say) still belongs to the user's
    // graphical session. Anything but logind's own refusal means logind is not there to ask.
    if (errorName.rfind("org.freedesktop.login1.", 0) != 0) {
        return std::nullopt;
    }
    return displaySession(deadline);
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
    return locked != 0;
}

}  // namespace quorvel
