// Renders the settings window in its main states to PNG files, for review and for the
// documentation.
// Usage: render_settings_states <output folder> <de|en>

#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <QDir>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "PanelHarness.h"
#include "SettingsHarness.h"
#include "core/AppError.h"

Q_IMPORT_QML_PLUGIN(OrbenuPlugin)

using quorvel::test::SettingsHarness;

int main(int argc, char** argv) {
    quorvel::test::PanelHarness::prepareEnvironment();
    QApplication app(argc, argv);
    quorvel::test::PanelHarness::pinFont();
    quorvel::SettingsViewModel::registerQmlType();
    if (argc != 3 || (qstrcmp(argv[2], "de") != 0 && qstrcmp(argv[2], "en") != 0)) {
        std::fprintf(stderr, "usage: %s <output folder> <de|en>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString language = QString::fromLatin1(argv[2]);
    QDir().mkpath(folder);

    using quorvel::SyncStatus;
    const auto lastRun = quorvel::dateFromUnixSeconds(1710248730);
    const std::vector<std::pair<const char*, std::function<void(SettingsHarness&)>>> scenes = {
        {"not-configured", [](SettingsHarness& w) { w.show(false); }},
        {"idle", [](SettingsHarness& w) { w.setUpSignedIn(); }},
        {"syncing", [](SettingsHarness& w) { w.setUpSignedIn(SyncStatus::syncing()); }},
        {"succeeded",
         [lastRun](SettingsHarness& w) { w.setUpSignedIn(SyncStatus::succeeded(lastRun)); }},
        {"failed",
         [](SettingsHarness& w) {
             w.setUpSignedIn(SyncStatus::failed(
                 quorvel::AppError(quorvel::AppError::Case::network).errorDescription()));
         }},
        {"banners", [](SettingsHarness& w) { w.setUpBothBanners(); }},
        {"delete-error",
         [](SettingsHarness& w) {
             w.account->failure =
                 std::make_exception_ptr(quorvel::AppError(quorvel::AppError::Case::serverError));
             w.setUpSignedIn();
             w.viewModel->deleteAccount();
             w.runWorker();
         }},
        {"delete-confirm",
         [](SettingsHarness& w) {
             w.setUpSignedIn();
             w.viewModel->setShowDeleteAccountConfirm(true);
         }},
    };
    for (const auto& [name, setUp] : scenes) {
        SettingsHarness window;
        // Before the scene, so the texts the view model makes are in the language too.
        window.useLanguage(language);
        setUp(window);
        const QString path = QDir(folder).filePath(
            QStringLiteral("settings-%1-%2.png").arg(QLatin1String(name), language));
        if (!window.grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
