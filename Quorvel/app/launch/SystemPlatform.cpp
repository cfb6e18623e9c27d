/*
 * Fills a PlatformFactories with lambdas that build the real system objects. systemPlatform builds
 * none of these objects itself: each one is made when its factory is called, and a second call
 * makes a second object. Configuration is likewise looked up at call time, so installSystemSources
 * has to run before a factory or bundleValue needs it.
 */
#include "app/launch/SystemPlatform.h"

#include "app/linux/DesktopUrlOpener.h"
#include "cloud/BackendConfig.h"
#include "core/ports/BundleInfo.h"
#include "core/ports/SystemClock.h"
#include "core/ports/SystemLanguage.h"
#include "platform/AppLogger.h"
#include "platform/BundleInfoFile.h"
#include "platform/LocaleEnvironment.h"
#include "platform/LoginItemManager.h"
#include "platform/ScreenLockStatusProvider.h"
#include "platform/SleepMonitor.h"
#include "platform/UserDefaultsStorage.h"
#include "platform/http/CurlHttpTransport.h"
#include "platform/netlink/NetworkReachabilityMonitor.h"
#include "platform/secret/KeychainService.h"

namespace quorvel {

PlatformFactories systemPlatform(std::shared_ptr<MainScheduling> scheduler) {
    PlatformFactories platform;
    platform.makeStorage = [] {
        return std::make_shared<UserDefaultsStorage>(UserDefaultsStorage::defaultLocation());
    };
    platform.makeClock = [] { return std::make_shared<SystemClock>(); };
    platform.makeLogger = [] { return std::make_shared<AppLogger>(); };
    // The capture by value keeps the scheduler alive as long as a copy of this factory exists,
    // which is well after systemPlatform has returned.
    platform.makeSleepMonitor = [scheduler](std::shared_ptr<AppLogging> logger) {
        return std::make_shared<SleepMonitor>(scheduler, std::move(logger));
    };
    platform.makeLoginItemManager = [](std::shared_ptr<AppLogging> logger) {
        return std::make_shared<LoginItemManager>(std::move(logger),
                                                  LoginItemManager::currentExecutable());
    };
    platform.makeScreenLockStatusProvider = [] {
        return std::make_shared<ScreenLockStatusProvider>();
    };
    platform.makeNetworkReachability = [](std::shared_ptr<AppLogging> logger) {
        // Online means a route to the backend itself, which may be on this machine, the LAN or
        // behind a VPN's own routes; without a usable backend address, a default route.
        std::optional<std::string> host;
        const auto url = infoPlistString("SUPABASE_URL");
        const auto key = infoPlistString("SUPABASE_PUBLISHABLE_KEY");
        // host stays empty when either value is absent or when BackendConfig::make refuses the
        // pair; the monitor then gets no host and falls back to the default route.
        if (url && key) {
            if (auto config = BackendConfig::make(*url, *key)) {
                host = config->host;
            }
        }
        return std::make_shared<NetworkReachabilityMonitor>(std::move(logger), std::move(host));
    };
    platform.makeKeychainService = [](std::shared_ptr<AppLogging> logger) {
        return std::make_shared<KeychainService>(std::move(logger));
    };
    platform.makeHttpTransport = [] { return std::make_shared<CurlHttpTransport>(); };
    // The same lookup as in the reachability factory above, so both work from the same
    // configuration.
    platform.bundleValue = [](std::string_view key) { return infoPlistString(key); };
    platform.makeUrlOpener = [] { return std::make_shared<DesktopUrlOpener>(); };
    return platform;
}

void installSystemSources() {
    installMainBundleInfo();
    SystemLanguage::install(std::make_shared<LocaleEnvironment>());
}

}  // namespace quorvel
