// Renders the welcome window in its states to PNG files, for review and for the documentation.
// Usage: render_welcome_states <output folder> <de|en>

#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>

#include "PanelHarness.h"
#include "StateRenderer.h"
#include "WelcomeHarness.h"

Q_IMPORT_QML_PLUGIN(OrbenuPlugin)

using quorvel::test::PanelHarness;
using quorvel::test::WelcomeHarness;

int main(int argc, char** argv) {
    PanelHarness::prepareEnvironment();
    QApplication app(argc, argv);
    PanelHarness::pinFont();
    const auto request = quorvel::test::readRenderRequest(argc, argv);
    if (!request) {
        return 2;
    }
    const auto tables = quorvel::test::installEnglishTables(request->language);
    return quorvel::test::renderScenes<WelcomeHarness>(
        *request, "welcome",
        {
            {"loading", [](WelcomeHarness& w) { w.setUpLoading(); }},
            {"signed-out", [](WelcomeHarness& w) { w.setUpSignedOut(); }},
            {"completing", [](WelcomeHarness& w) { w.setUpCompleting(); }},
            {"error", [](WelcomeHarness& w) { w.setUpError(); }},
        });
}
