#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cloud/AccountServiceProtocol.h"
#include "cloud/SyncEngineProtocol.h"
#include "support/FakeAuthService.h"

namespace quorvel::test {

/// A sync engine whose status the test sends, on the caller's thread as the real one sends on
/// its worker. Both flushes end the session through the auth service the way the real engine
/// does, so the signed-out status follows them.
class FakeSyncEngine final : public SyncEngineProtocol {
  public:
    explicit FakeSyncEngine(std::shared_ptr<FakeAuthService> auth = {}) : auth_(std::move(auth)) {}

    void requestSync() override { calls.push_back("requestSync"); }
    [[nodiscard]] Subscription subscribeStatus(
        std::function<void(const SyncStatus&)> receive) override {
        return subject_.subscribe(std::move(receive));
    }
    SyncStatus status() const override { return subject_.value(); }
    void syncSerialized(std::stop_token) override { calls.push_back("syncSerialized"); }
    void flushForTermination(std::stop_token) override { calls.push_back("flushForTermination"); }
    std::optional<bool> signOutFlushing(std::stop_token) override {
        calls.push_back("signOutFlushing");
        if (duringFlush) {
            duringFlush();
        }
        endSession();
        return signOutResult;
    }
    std::optional<bool> accountDeletedFlushing(std::stop_token) override {
        calls.push_back("accountDeletedFlushing");
        endSession();
        return false;
    }

    void publish(const SyncStatus& status) { subject_.send(status); }

    /// Read it only once the worker that calls the engine has finished.
    std::vector<std::string> calls;
    /// Runs inside the sign-out flush, as the network work of a real one would.
    std::function<void()> duringFlush;
    /// What the sign-out flush reports: true for a failed last sync, none when stopped.
    std::optional<bool> signOutResult = false;

  private:
    void endSession() {
        if (auth_ && signOutResult.has_value()) {
            auth_->signOut();
        }
    }

    std::shared_ptr<FakeAuthService> auth_;
    CurrentValueSubject<SyncStatus> subject_{SyncStatus::idle()};
};

/// Deletes nothing; fails with `failure` when one is set.
class FakeAccountService final : public AccountServiceProtocol {
  public:
    void deleteAccount() override {
        ++deleteCalls;
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    std::atomic<int> deleteCalls{0};
    std::exception_ptr failure;
};

}  // namespace quorvel::test
