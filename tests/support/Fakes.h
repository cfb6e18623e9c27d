/*
 * Test doubles for three core ports, inspected or set through public fields: a screen lock state
 * the test chooses, a log kept in memory and a counter of sync requests.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/ports/AppLogging.h"
#include "core/ports/ScreenLockStatusProviding.h"
#include "core/ports/SyncRequesting.h"
#include "support/FakeClock.h"

namespace quorvel::test {

class FakeScreenLock final : public ScreenLockStatusProviding {
  public:
    bool isScreenLocked() override { return locked; }
    bool locked = false;
};

class RecordingLogger final : public AppLogging {
  public:
    void error(const std::string& message) override {
        std::lock_guard lock(mutex_);
        errors.push_back(message);
    }
    void info(const std::string& message) override {
        std::lock_guard lock(mutex_);
        infos.push_back(message);
    }
    // The mutex guards only the appends, so read these once no other thread logs.
    std::vector<std::string> errors;
    std::vector<std::string> infos;

  private:
    std::mutex mutex_;
};

class CountingSyncRequester final : public SyncRequesting {
  public:
    void requestSync() override { ++count; }
    int count = 0;
};

}  // namespace quorvel::test
