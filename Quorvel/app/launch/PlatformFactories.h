#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/HttpTransport.h"
#include "cloud/KeychainServicing.h"
#include "cloud/NetworkReachabilityMonitoring.h"
#include "core/ports/AppLogging.h"
#include "core/ports/ClockProviding.h"
#include "core/ports/LoginItemManaging.h"
#include "core/ports/ScreenLockStatusProviding.h"
#include "core/ports/SleepMonitoring.h"
#include "core/storage/KeyValueStorageProtocol.h"
#include "viewmodels/UrlOpening.h"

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
    /// Building it reads the current state but does not start monitoring.
    std::function<std::shared_ptr<NetworkReachabilityMonitoring>(std::shared_ptr<AppLogging>)>
        makeNetworkReachability;
    std::function<std::shared_ptr<KeychainServicing>(std::shared_ptr<AppLogging>)>
        makeKeychainService;
    /// The backend client's transport; only asked for when the build names a backend.
    std::function<std::shared_ptr<HttpTransport>()> makeHttpTransport;
    /// One value of the build configuration ("SUPABASE_URL", ...); none when absent, empty or
    /// a placeholder. Unset: a local-only build.
    std::function<std::optional<std::string>(std::string_view key)> bundleValue;
    /// Opens the sign-in page in the user's browser.
    std::function<std::shared_ptr<UrlOpening>()> makeUrlOpener;
};

}  // namespace quorvel
