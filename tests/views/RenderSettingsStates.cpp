// Renders the settings window in its main states to PNG files, for review and for the
// documentation.
// Usage: render_settings_states <output folder> <de|en>

#include <QtQml/qqmlextensionplugin.h>

#include "SettingsHarness.h"
#include "StateRenderer.h"
#include "core/messages/AppError.h"

// Renders the settings window once per named scene, each scene bringing a SettingsHarness into one
// sync, banner or deletion state. The harness switches languages with its own translations, so the
// callback installs no tables and passes renderScenes a hook that calls useLanguage.
Q_IMPORT_QML_PLUGIN(OrbenuPlugin)
Q_IMPORT_QML_PLUGIN(OrbenuViewModelsPlugin)

using quorvel::test::SettingsHarness;

int main(int argc, char** argv) {
    return quorvel::test::runRenderer(argc, argv, [](const quorvel::test::RenderRequest& request) {
        using quorvel::SyncStatus;
        // 12 March 2024, 13:05:30 UTC; a fixed moment keeps the picture the same from run to run.
        const auto lastRun = quorvel::dateFromUnixSeconds(1710248730);
        const quorvel::test::RenderScenes<SettingsHarness> scenes = {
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
                 // The failure is set before the worker runs, because the deletion waits there
                 // until runWorker.
                 w.account->failure = std::make_exception_ptr(
                     quorvel::AppError(quorvel::AppError::Case::serverError));
                 w.setUpSignedIn();
                 w.viewModel->deleteAccount();
                 w.runWorker();
             }},
            {"delete-confirm",
             [](SettingsHarness& w) {
                 // setUpSignedIn comes first: its show() creates the view model used next.
                 w.setUpSignedIn();
                 w.viewModel->setShowDeleteAccountConfirm(true);
             }},
        };
        // The language before the scene, so the texts the view model makes are in it too.
        const auto language = request.language;
        // language is captured by reference, so the hook must not outlive this callback.
        return quorvel::test::renderScenes<SettingsHarness>(
            request, "settings", scenes,
            [&language](SettingsHarness& w) { w.useLanguage(language); });
    });
}
