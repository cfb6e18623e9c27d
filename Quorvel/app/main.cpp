#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "AppController.h"
#include "AppTranslations.h"
#include "DashboardViewModel.h"
#include "DependencyContainer.h"
#include "LaunchLanguage.h"
#include "QtLocalizationBundle.h"
#include "QtMainScheduler.h"
#include "SingleInstance.h"
#include "SystemPlatform.h"
#include "TrayController.h"
#include "TrayIconRenderer.h"
#include "core/BundleInfo.h"
#include "core/Localization.h"

Q_IMPORT_QML_PLUGIN(OrbenuPlugin)

namespace {

/// Without any display the app still runs, on Qt's offscreen platform.
void chooseOffscreenWithoutDisplay() {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        std::cout << "No display found: running on Qt's offscreen platform." << std::endl;
    }
}

QString runtimeDirectory() {
    QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (directory.isEmpty()) {
        directory = QDir::temp().filePath(QStringLiteral("orbenu-%1").arg(getuid()));
    }
    return QDir(directory).absolutePath();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvel;
    chooseOffscreenWithoutDisplay();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("orbenu"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orbenu"));
    // The build's configuration is read once, at start: it names the version and decides
    // whether the cloud is available.
    QApplication::setApplicationVersion(
        QString::fromStdString(infoPlistString("CFBundleShortVersionString").value_or("")));
    QApplication::setDesktopFileName(QStringLiteral("orbenu"));
    // Closing the panel or a window must never quit: only the quit path ends the app.
    QApplication::setQuitOnLastWindowClosed(false);

    // A later start hands its arguments to the running app and ends. The arguments may carry
    // sign-in tokens: they are never logged.
    SingleInstance instance(runtimeDirectory(), QStringLiteral("orbenu"));
    switch (instance.start(QApplication::arguments().mid(1))) {
        case SingleInstance::Role::handedOver:
            return 0;
        case SingleInstance::Role::failed:
            std::cerr << "Orbenu is starting or running already but does not answer." << std::endl;
            return 1;
        case SingleInstance::Role::primary:
            break;
    }

    auto* anchor = new QObject(&app);
    auto scheduler = std::make_shared<QtMainScheduler>(anchor);
    // Owned for the whole process; see the end of main.
    auto* container = new DependencyContainer(systemPlatform(scheduler), scheduler);

    // The interface language is settled before any window exists.
    const QString languageCode = applyLaunchLanguage(*container->storage());
    auto* translations = new AppTranslations();
    translations->use(languageCode);
    auto bundle =
        std::make_shared<QtLocalizationBundle>(languageCode, AppTranslations::englishTablePaths());
    MainBundle::install(bundle);
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(renderTrayIcon({}, false, 256))));

    container->start();
    std::unique_ptr<DashboardViewModel> dashboard = container->makeDashboardViewModel();

    AppController::Collaborators collaborators;
    collaborators.trackingService = container->workTrackingService();
    collaborators.scheduler = scheduler;
    collaborators.terminationFlush = container->terminationFlush();
    collaborators.dashboardViewModel = dashboard.get();
    collaborators.localeStore = &container->appLocaleStoreInstance();
    collaborators.translations = translations;
    collaborators.localizationBundle = bundle;
    AppController::Options options;
    options.useTray = TrayController::isAvailable();
    options.startHidden = QApplication::arguments().contains(AppController::kHiddenArgument);
    auto* controller = new AppController(collaborators, options);
    QObject::connect(
        controller, &AppController::terminateRequested, &app, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    QString errors;
    if (!controller->start(&errors)) {
        std::cerr << "Orbenu could not load its panel: " << errors.toStdString() << std::endl;
        return 1;
    }
    QObject::connect(&instance, &SingleInstance::handedOver, controller,
                     &AppController::handleHandOver);
    instance.markReady();

    const int code = QApplication::exec();

    // Tracking has stopped. When a final flush outlived its wait, services may still be in
    // use on another thread: end without running their destructors.
    if (!controller->canTearDown()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    delete controller;
    dashboard.reset();
    delete container;
    MainBundle::install(nullptr);
    delete translations;
    return code;
}
