#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

// Small helpers over sd-bus shared by the logind clients. A connection is used by one thread
// at a time; sd-bus objects are not thread-safe.
namespace quorvel::sdbus {

inline constexpr const char* kLogindService = "org.freedesktop.login1";
inline constexpr const char* kLogindPath = "/org/freedesktop/login1";
inline constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
inline constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
inline constexpr const char* kUserInterface = "org.freedesktop.login1.User";
inline constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

struct BusCloser {
    // No flush: closing must never wait for a peer that does not read.
    void operator()(sd_bus* bus) const noexcept { sd_bus_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

struct MessageUnref {
    void operator()(sd_bus_message* message) const noexcept { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

struct SlotUnref {
    void operator()(sd_bus_slot* slot) const noexcept { sd_bus_slot_unref(slot); }
};
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

/// Starts a client connection to `address`, or to the system bus when none is given. It does
/// not wait for the peer: authentication and the greeting complete while calls wait.
/// Returns a negative errno when the bus cannot be reached at all.
int connect(const std::optional<std::string>& address, Bus& bus);

/// Sends `call` and waits for its reply until `deadline`, whatever state the connection is in.
/// On success `reply` holds the method return. Returns a negative errno on failure (-ETIMEDOUT
/// when the deadline passed); an error reply's name lands in `errorName` when given.
int callUntil(sd_bus* bus, sd_bus_message* call, std::chrono::steady_clock::time_point deadline,
              Message& reply, std::string* errorName = nullptr);

/// Builds a method call to logind. Returns a negative errno on failure.
int newLogindCall(sd_bus* bus, const char* path, const char* interface, const char* member,
                  Message& call);

/// Human-readable text for a negative errno.
std::string describeError(int negativeErrno);

}  // namespace quorvel::sdbus
