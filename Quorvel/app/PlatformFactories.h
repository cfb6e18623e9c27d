#pragma once

#include <functional>
#include <memory>

#include "core/AppLogging.h"
#include "core/ClockProviding.h"
#include "core/KeyValueStorageProtocol.h"
#include "core/LoginItemManaging.h"
#include "core/ScreenLockStatusProviding.h"
#include "core/SleepMonitoring.h"

namespace quorvel {

/// How the container makes the pieces that touch the system. The app uses the real ones;
/// tests hand in memory stores and fakes.
struct PlatformFactories {
    std::function<std::shared_ptr<KeyValueStorageProtocol>()> makeStorage;
    std::function<std::shared_ptr<ClockProviding>()> makeClock;
    std::function<std::shared_ptr<AppLogging>()> makeLogger;
    std::function<std::shared_ptr<SleepMonitoring>(std::shared_ptr<AppLogging>)> makeSleepMonitor;
    std::function<std::shared_ptr<LoginItemManaging>(std::shared_ptr<AppLogging>)>
        makeLoginItemManager;
    std::function<std::shared_ptr<ScreenLockStatusProviding>()> makeScreenLockStatusProvider;
};

}  // namespace quorvel
