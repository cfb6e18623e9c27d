// Renders the welcome window in its states to PNG files, for review and for the documentation.
// Usage: render_welcome_states <output folder> <de|en>

#include <QtQml/qqmlextensionplugin.h>

#include "StateRenderer.h"
#include "WelcomeHarness.h"

Q_IMPORT_QML_PLUGIN(OrbenuPlugin)
Q_IMPORT_QML_PLUGIN(OrbenuViewModelsPlugin)

using quorvel::test::WelcomeHarness;

int main(int argc, char** argv) {
    return quorvel::test::runRenderer(argc, argv, [](const quorvel::test::RenderRequest& request) {
        const auto tables = quorvel::test::installEnglishTables(request.language);
        return quorvel::test::renderScenes<WelcomeHarness>(
            request, "welcome",
            {
                {"loading", [](WelcomeHarness& w) { w.setUpLoading(); }},
                {"signed-out", [](WelcomeHarness& w) { w.setUpSignedOut(); }},
                {"completing", [](WelcomeHarness& w) { w.setUpCompleting(); }},
                {"error", [](WelcomeHarness& w) { w.setUpError(); }},
            });
    });
}
