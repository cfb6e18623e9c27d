/*
 * Opens sd-bus connections and runs method calls against a deadline. newLogindCall builds the
 * message; callUntil sends it and drives the connection itself until onReply has stored the
 * answer. Callbacks of other subscriptions on the same connection can therefore run inside
 * callUntil and change their owner's state.
 */
#include "platform/SdBus.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quorvel::sdbus {

int connect(const std::optional<std::string>& address, Bus& bus) {
    sd_bus* raw = nullptr;
    int r = 0;
    if (!address) {
        r = sd_bus_open_system(&raw);
        if (r < 0) {
            return r;
        }
        bus.reset(raw);
        return 0;
    }
    r = sd_bus_new(&raw);
    if (r < 0) {
        return r;
    }
    // Owns the connection from here, so that the error return below releases it; the caller's
    // `bus` is replaced only once the start has worked.
    Bus owned(raw);
    r = sd_bus_set_address(raw, address->c_str());
    if (r >= 0) {
        r = sd_bus_set_bus_client(raw, 1);
    }
    if (r >= 0) {
        r = sd_bus_start(raw);
    }
    if (r < 0) {
        return r;
    }
    bus = std::move(owned);
    return 0;
}

namespace {

struct PendingReply {
    bool done = false;
    Message reply;
};

int onReply(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    auto* pending = static_cast<PendingReply*>(userdata);
    pending->done = true;
    pending->reply.reset(sd_bus_message_ref(message));
    return 1;
}

std::uint64_t microsecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 0;
}

}  // namespace

int callUntil(sd_bus* bus, sd_bus_message* call, std::chrono::steady_clock::time_point deadline,
              Message& reply, std::string* errorName) {
    const std::uint64_t budget = microsecondsUntil(deadline);
    // sd-bus takes a timeout of 0 as its default timeout, so a spent budget must end here.
    if (budget == 0) {
        return -ETIMEDOUT;
    }
    // Declared before the slot and so destroyed after it: onReply cannot write into a dead object.
    PendingReply pending;
    sd_bus_slot* rawSlot = nullptr;
    int r = sd_bus_call_async(bus, &rawSlot, call, onReply, &pending, budget);
    if (r < 0) {
        return r;
    }
    // Dropping the slot forgets the call, so a late reply is discarded.
    Slot slot(rawSlot);
    while (!pending.done) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            return r;
        }
        // Messages may already be buffered, so process until nothing is left before sleeping on
        // the socket.
        if (r > 0) {
            continue;
        }
        const std::uint64_t left = microsecondsUntil(deadline);
        if (left == 0) {
            return -ETIMEDOUT;
        }
        r = sd_bus_wait(bus, left);
        // A signal only cuts the wait short; the next turn measures the time left again, so the
        // deadline holds.
        if (r < 0 && r != -EINTR) {
            return r;
        }
    }
    if (sd_bus_message_is_method_error(pending.reply.get(), nullptr) > 0) {
        const sd_bus_error* error = sd_bus_message_get_error(pending.reply.get());
        if (errorName != nullptr && error != nullptr && error->name != nullptr) {
            *errorName = error->name;
        }
        // An error reply must not look like success: one without an errno becomes -EIO.
        const int code = sd_bus_message_get_errno(pending.reply.get());
        return code > 0 ? -code : -EIO;
    }
    reply = std::move(pending.reply);
    return 0;
}

int newLogindCall(sd_bus* bus, const char* path, const char* interface, const char* member,
                  Message& call) {
    sd_bus_message* raw = nullptr;
    const int r =
        sd_bus_message_new_method_call(bus, &raw, kLogindService, path, interface, member);
    if (r < 0) {
        return r;
    }
    call.reset(raw);
    return 0;
}

std::string describeError(int negativeErrno) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    return ::strerror_r(-negativeErrno, buffer, sizeof buffer);
}

}  // namespace quorvel::sdbus
