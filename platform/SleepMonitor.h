#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/MainScheduling.h"
#include "core/ports/AppLogging.h"
#include "core/ports/SleepMonitoring.h"

namespace quorvel {

/// Turns logind's PrepareForSleep signal into the will-sleep and did-wake callbacks. The bus is
/// read on a thread of its own; the callbacks are posted to the main scheduler, whose post()
/// must therefore accept work from any thread. While monitoring it holds a logind "delay" sleep
/// inhibitor and lets go of it only after the will-sleep callback has run, so that the last tick
/// before sleep gets to run. Everything but the bus thread runs on the main thread.
class SleepMonitor final : public SleepMonitoring {
  public:
    /// `busAddress` empty: the system bus.
    SleepMonitor(std::shared_ptr<MainScheduling> scheduler, std::shared_ptr<AppLogging> logger,
                 std::optional<std::string> busAddress = std::nullopt);
    ~SleepMonitor() override;

    SleepMonitor(const SleepMonitor&) = delete;
    SleepMonitor& operator=(const SleepMonitor&) = delete;

    void setOnWillSleep(std::function<void()> callback) override;
    void setOnDidWake(std::function<void()> callback) override;
    void startMonitoring() override;
    void stopMonitoring() override;

  private:
    class Listener;
    struct Shared;

    std::shared_ptr<MainScheduling> scheduler_;
    std::optional<std::string> busAddress_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Listener> listener_;
};

}  // namespace quorvel
