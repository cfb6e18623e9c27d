#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/BusServiceThread.h"

namespace quorvel::test {

/// A small org.freedesktop.login1 on a private bus, served from a thread of its own: the
/// Manager with GetSession, Inhibit and PrepareForSleep, one session with LockedHint, and the
/// calling user's Display session. Test code drives it through the setters and triggers.
class FakeLogind {
  public:
    static constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";

    struct InhibitRequest {
        std::string what;
        std::string who;
        std::string why;
        std::string mode;
    };

    /// Connects and owns the name before returning; throws std::runtime_error on failure.
    explicit FakeLogind(const std::string& busAddress);
    ~FakeLogind();

    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    /// Whether GetSession("auto") finds the caller's session; if not, it refuses as logind does
    /// for a process outside any session.
    void setCallerHasSession(bool has);
    /// Whether the user has a graphical session (the Display property of user/self).
    void setHasDisplaySession(bool has);
    /// Sets the session's LockedHint and announces the change.
    void setLockedHint(bool locked);
    /// Emits SessionRemoved for the session, as logind does when it ends; the session itself
    /// stays served, as a new one on the same path would be.
    void emitSessionRemoved();
    /// Emits PrepareForSleep(sleeping); returns once the signal is on its way.
    void emitPrepareForSleep(bool sleeping);
    /// The Manager answers its method calls this much later.
    void setManagerReplyDelay(std::chrono::milliseconds delay);
    /// Whether Inhibit hands out an inhibitor or refuses.
    void setInhibitAllowed(bool allowed);

    /// Method calls received so far.
    int callCount() const;
    std::vector<InhibitRequest> inhibitRequests() const;
    /// Inhibitors handed out whose client end is still open.
    int heldInhibitors() const;

    /// Waits until `condition` holds; false when `limit`, scaled to the build and the load,
    /// passed first.
    bool waitFor(const std::function<bool()>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  private:
    struct Delayed {
        std::chrono::steady_clock::time_point due;
        sd_bus_message* call;
        std::function<void(sd_bus_message*)> answer;
    };

    static int onGetSession(sd_bus_message* call, void* userdata, sd_bus_error* error);
    static int onInhibit(sd_bus_message* call, void* userdata, sd_bus_error* error);
    static int onMessage(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int getLockedHint(sd_bus* bus, const char* path, const char* interface,
                             const char* property, sd_bus_message* reply, void* userdata,
                             sd_bus_error* error);
    static int getDisplay(sd_bus* bus, const char* path, const char* interface,
                          const char* property, sd_bus_message* reply, void* userdata,
                          sd_bus_error* error);

    void answer(sd_bus_message* call, std::function<void(sd_bus_message*)> reply);
    void answerDueCalls();
    int nextDueMs() const;

    std::vector<Delayed> delayed_;  // server thread only

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool callerHasSession_ = true;
    bool hasDisplaySession_ = true;
    bool lockedHint_ = false;
    bool inhibitAllowed_ = true;
    std::chrono::milliseconds replyDelay_{0};
    int callCount_ = 0;
    std::vector<InhibitRequest> inhibitRequests_;
    std::vector<int> inhibitorReadEnds_;

    BusServiceThread server_;
};

}  // namespace quorvel::test
