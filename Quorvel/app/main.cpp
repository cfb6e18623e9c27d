#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <vector>

#include "app/languages/AppTranslations.h"
#include "app/languages/LaunchLanguage.h"
#include "app/languages/QtLocalizationBundle.h"
#include "app/launch/CommandLine.h"
#include "app/launch/DependencyContainer.h"
#include "app/launch/OpenUrlRouter.h"
#include "app/launch/SystemPlatform.h"
#include "app/linux/DisplayLossGuard.h"
#include "app/linux/SignalQuitNotifier.h"
#include "app/linux/SingleInstance.h"
#include "app/linux/TrayAvailabilityMonitor.h"
#include "app/shell/AppController.h"
#include "app/shell/MenuBarIconLabel.h"
#include "app/shell/StartFailureWindow.h"
#include "app/shell/WindowFit.h"
#include "core/messages/Localization.h"
#include "core/ports/BundleInfo.h"
#include "core/storage/AppSettingsDTO.h"
#include "platform/AppLogger.h"
#include "platform/RuntimeFolder.h"
#include "platform/StoreLock.h"
#include "platform/UserDefaultsStorage.h"
#include "viewmodels/DashboardViewModel.h"
#include "viewmodels/LoginGateViewModel.h"
#include "viewmodels/ProductTourViewModel.h"
#include "viewmodels/QtMainScheduler.h"
#include "viewmodels/SettingsViewModel.h"

Q_IMPORT_QML_PLUGIN(OrbenuPlugin)
Q_IMPORT_QML_PLUGIN(OrbenuViewModelsPlugin)

namespace {

using namespace quorvel;

/// Without any display the app still runs, on Qt's offscreen platform.
void chooseOffscreenWithoutDisplay() {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        std::cout << "No display found: running on Qt's offscreen platform." << std::endl;
    }
}

// Exit statuses of a start that cannot go on, for launchers and scripts to tell apart.
constexpr int kExitNotHandedOver = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStoreUnavailable = 2;
constexpr int kExitStoreInUse = 3;

/// Removes a runtime folder made for this run alone once everything in it is closed.
struct RuntimeFolderCleanup {
    RuntimeFolder folder;
    ~RuntimeFolderCleanup() { removeThrowawayFolder(folder); }
};

/// Whether a window of ours can be seen: not on the stand-in platforms used without a
/// display, unless an unattended run has asked the window to close by itself.
bool canShowWindow(int autoCloseMs) {
    const QString platform = QGuiApplication::platformName();
    return autoCloseMs > 0 ||
           (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"));
}

/// Tells the user why this start ends: on stderr and in the journal always, and in a window
/// where one can be seen and `windowAllowed`. The window follows the stored language choice
/// when the file can still be read as it lies, else the system language.
int reportStartFailure(const std::filesystem::path& storeFile,
                       const std::function<StartFailureWindow::Content()>& content,
                       const std::string& logLine, int exitCode, bool windowAllowed = true) {
    AppLogger().error(logLine);
    std::cerr << logLine << std::endl;
    // For unattended runs (tests): "Beenden" presses itself after this many milliseconds.
    const int autoCloseMs = qEnvironmentVariableIntValue("ORBENU_START_FAILURE_AUTOCLOSE_MS");
    if (windowAllowed && canShowWindow(autoCloseMs)) {
        AppTranslations translations;
        translations.use(resolvedLanguageCode(
            parseStoredAppLanguage(UserDefaultsStorage::peekValue(storeFile, kAppSettingsKey)),
            systemPreferredLanguages()));
        StartFailureWindow window(content());
        if (autoCloseMs > 0) {
            // An unattended run reads what the window said.
            std::cout << window.headlineText().toStdString() << '\n'
                      << window.bodyText().toStdString() << '\n'
                      << window.quitButton()->text().toStdString() << std::endl;
        }
        window.run(autoCloseMs);
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvel;
    // A sign-in link carries tokens: it leaves the command line that every local user can read
    // (/proc/<pid>/cmdline, ps) before anything else, and Qt never sees it.
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    std::vector<char*> qtArguments = hideCallbackArguments(argc, argv);
    int qtArgumentCount = static_cast<int>(qtArguments.size()) - 1;
    installSystemSources();

    const CommandLine commandLine = CommandLine::parse(arguments);
    switch (commandLine.action) {
        case CommandLine::Action::showHelp:
            std::cout << CommandLine::usage().toStdString() << std::flush;
            return 0;
        case CommandLine::Action::showVersion:
            std::cout << "orbenu " << infoPlistString("CFBundleShortVersionString").value_or("")
                      << std::endl;
            return 0;
        case CommandLine::Action::refuse:
            std::cerr << "orbenu: " << commandLine.error.toStdString() << "\n\n"
                      << CommandLine::usage().toStdString() << std::flush;
            return kExitUsage;
        case CommandLine::Action::run:
            break;
    }
    // A start by the browser brings a sign-in link; it never waits for a click.
    const bool startedByBrowser =
        std::any_of(arguments.begin(), arguments.end(), &OpenUrlRouter::isCallbackURL);
    chooseOffscreenWithoutDisplay();
    WindowFit::keepWaylandWindowsShownWhileFramesAreLate();

    // A later start hands its arguments to the running app and ends, before it builds any of
    // its own. The arguments may carry sign-in tokens: they are never logged.
    auto logger = std::make_shared<AppLogger>();
    const auto runtimeFolder = chooseRuntimeFolder(RuntimeFolderPlaces::ofThisProcess(), *logger);
    if (!runtimeFolder) {
        std::cerr << "Orbenu finds no runtime folder that only you can use." << std::endl;
        return kExitNotHandedOver;
    }
    const RuntimeFolderCleanup runtimeFolderCleanup{*runtimeFolder};
    SingleInstance instance(QString::fromStdString(runtimeFolder->path.string()),
                            QStringLiteral("orbenu"), logger);
    switch (instance.start(commandLine.arguments)) {
        case SingleInstance::Role::handedOver:
            return 0;
        case SingleInstance::Role::failed:
            std::cerr << "Orbenu is starting or running already but does not answer." << std::endl;
            return kExitNotHandedOver;
        case SingleInstance::Role::tooLarge:
            return kExitUsage;
        case SingleInstance::Role::foreignListener:
        case SingleInstance::Role::unavailable:
            return kExitNotHandedOver;
        case SingleInstance::Role::primary:
            break;
    }

    // A write into a display or bus connection whose other end has gone must fail with EPIPE,
    // which the libraries handle (a lost display then ends the app the way it is meant to),
    // rather than end the process on the spot with the entry open. A handler, not SIG_IGN,
    // so that the programs the app starts get the usual behaviour back.
    struct sigaction brokenPipe {};
    brokenPipe.sa_handler = [](int) {};
    sigemptyset(&brokenPipe.sa_mask);
    brokenPipe.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &brokenPipe, nullptr);
    QApplication app(qtArgumentCount, qtArguments.data());
    // Tracking starts before the quit path is wired up: a quit signal meanwhile must wait for
    // it instead of ending the app with the entry open.
    SignalQuitNotifier::catchQuitSignals();
    QApplication::setApplicationName(QStringLiteral("orbenu"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orbenu"));
    // The build's configuration is read once, at start: it names the version and decides
    // whether the cloud is available.
    QApplication::setApplicationVersion(
        QString::fromStdString(infoPlistString("CFBundleShortVersionString").value_or("")));
    QApplication::setDesktopFileName(QStringLiteral("orbenu"));
    // Every window carries the app's icon, the window of a start that cannot go on too.
    QApplication::setWindowIcon(MenuBarIconLabel::applicationIcon());
    // Closing the panel or a window must never quit: only the quit path ends the app.
    QApplication::setQuitOnLastWindowClosed(false);
    instance.acceptHandOvers();
    // Hand-overs are taken on the event loop: that ends before the application object does.
    const auto stopHandOvers = qScopeGuard([&instance] { instance.stopAcceptingHandOvers(); });

    // One running app per store, whatever its session: the lock above lives in the runtime
    // directory, which differs between sessions, containers and ssh logins on one home.
    const std::filesystem::path storeFile = UserDefaultsStorage::defaultLocation();
    std::unique_ptr<StoreLock> storeLock;
    std::shared_ptr<UserDefaultsStorage> storage;
    try {
        storeLock = std::make_unique<StoreLock>(storeFile);
        switch (storeLock->tryLock()) {
            case StoreLock::Outcome::acquired:
                // Where a start from another session can reach us.
                storeLock->publish(instance.socketPath().toStdString());
                break;
            case StoreLock::Outcome::unsupported:
                AppLogger().error("Speicher ohne Sperre: das Dateisystem von " +
                                  storeLock->path().string() + " bietet keine Sperren");
                break;
            case StoreLock::Outcome::heldElsewhere: {
                // The holder notes where it listens; it may still be about to, so look a
                // few times before giving up.
                QDeadlineTimer deadline(3000);
                do {
                    const QString holder = QString::fromStdString(storeLock->note());
                    if (!holder.isEmpty() && holder != instance.socketPath()) {
                        switch (instance.handOverTo(holder, commandLine.arguments, 1000)) {
                            case SingleInstance::Role::handedOver:
                                return 0;
                            case SingleInstance::Role::tooLarge:
                                return kExitUsage;
                            case SingleInstance::Role::foreignListener:
                                return kExitNotHandedOver;
                            default:
                                break;
                        }
                    }
                    QThread::msleep(100);
                } while (!deadline.hasExpired());
                return reportStartFailure(
                    storeFile, [&] { return StartFailureWindow::storeInUse(storeFile); },
                    "Orbenu läuft bereits mit " + storeFile.string() +
                        " und nimmt keine Übergabe an",
                    kExitStoreInUse, !startedByBrowser);
            }
        }
        storage = std::make_shared<UserDefaultsStorage>(storeFile);
    } catch (const StorageOpenError& error) {
        return reportStartFailure(
            storeFile, [&] { return StartFailureWindow::openFailure(error); },
            std::string("Speicher kann nicht geöffnet werden: ") + error.what(),
            kExitStoreUnavailable);
    }

    auto* anchor = new QObject(&app);
    auto scheduler = std::make_shared<QtMainScheduler>(anchor);
    PlatformFactories platform = systemPlatform(scheduler);
    platform.makeStorage = [storage] { return storage; };
    // Owned for the whole process; see the end of main.
    auto* container = new DependencyContainer(std::move(platform), scheduler);
    // Watched from before the first tick: Qt ends the process the moment its display goes,
    // also while the app is still starting. A loss reported on Qt's own threads waits for the
    // event loop, where the controller exists; before it, only this thread's own report comes.
    AppController* controller = nullptr;
    auto displayLoss = std::make_unique<DisplayLossGuard>([&controller, container] {
        if (controller != nullptr) {
            controller->endAfterDisplayLoss();
        }
        // No quit path yet, nor anything running on this thread: closing is all there is to do.
        const bool closed =
            container->closeRunningEntriesUseCase()->execute(/*clearActiveEntry=*/true) == nullptr;
        std::fflush(nullptr);
        std::_Exit(closed ? AppController::kExitDisplayLost : AppController::kExitEntryLeftOpen);
    });

    // The interface language is settled before any window exists.
    const QString languageCode = applyLaunchLanguage(*container->storage());
    auto* translations = new AppTranslations();
    translations->use(languageCode);
    auto bundle =
        std::make_shared<QtLocalizationBundle>(languageCode, AppTranslations::englishTablePaths());
    MainBundle::install(bundle);

    // The gate follows the sign-in status from the first one the session restore publishes.
    LoginGateViewModel& gate = container->loginGateViewModel();

    container->start();

    AppController::Dependencies collaborators;
    collaborators.trackingService = container->workTrackingService();
    collaborators.scheduler = scheduler;
    collaborators.terminationFlush = container->terminationFlush();
    collaborators.logger = container->logger();
    collaborators.dashboardViewModel = &container->dashboardViewModel();
    collaborators.localeStore = &container->appLocaleStoreInstance();
    collaborators.translations = translations;
    collaborators.localizationBundle = bundle;
    collaborators.gateViewModel = &gate;
    collaborators.productTourViewModel = [container]() -> QObject* {
        return &container->productTourViewModel();
    };
    collaborators.gateOpened = [container] {
        container->productTourViewModel().checkAndShowIfNeeded();
    };
    collaborators.settingsViewModel = [container]() -> QObject* {
        return &container->settingsViewModel();
    };
    // The tray host may start after the app (at login) or go away while it runs: the app
    // follows it between the tray and a normal window.
    TrayAvailabilityMonitor trayHost(QDBusConnection::sessionBus(), {});
    collaborators.trayHost = &trayHost;
    AppController::Options options;
    options.startHidden = commandLine.hidden;
    controller = new AppController(collaborators, options);
    QObject::connect(
        controller, &AppController::terminateRequested, &app,
        [controller] { QCoreApplication::exit(controller->exitCode()); }, Qt::QueuedConnection);
    QString errors;
    if (!controller->start(&errors)) {
        std::cerr << "Orbenu could not load its panel: " << errors.toStdString() << std::endl;
        return 1;
    }
    // Sign-in callbacks come as arguments: of this start (the browser started the app) or of a
    // later one handed over. They go to the gate, which takes them only for a sign-in it began.
    OpenUrlRouter router;
    router.setHook([&gate, controller](const QString& callbackURL) {
        gate.handleCallbackURL(callbackURL);
        if (controller->windows() && controller->isGateClosed()) {
            controller->windows()->focus(AppWindows::kOnboardingId);
        }
    });
    router.route(commandLine.arguments);
    QObject::connect(&instance, &SingleInstance::handedOver, controller,
                     [&router, controller](const QStringList& arguments, const QString& token) {
                         if (!router.route(arguments)) {
                             controller->handleHandOver(arguments, token);
                         }
                     });
    instance.markReady();

    const int code = QApplication::exec();

    // Tracking has stopped. When a final flush outlived its wait, services may still be in
    // use on another thread: end without running their destructors.
    if (!controller->canTearDown()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    // Timers and monitors stop and the worker is joined before anything is destroyed; the view
    // models go with the container, after the windows that show them. The entry is closed by
    // now: a display lost from here on may end the process Qt's way.
    displayLoss.reset();
    container->shutdown();
    delete controller;
    delete container;
    MainBundle::install(nullptr);
    delete translations;
    return code;
}
