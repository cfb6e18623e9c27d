// Renders the panel in its main states to PNG files, for review and for the documentation.
// Usage: render_panel_states <output folder> <de|en>

#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>

#include "PanelHarness.h"
#include "StateRenderer.h"

// Links the statically built QML modules into the program and pairs scene names with functions
// that put a PanelHarness into the matching state. main leaves the arguments to runRenderer, whose
// callback gets the request, installs the English tables and passes the scene list to
// renderScenes.
Q_IMPORT_QML_PLUGIN(OrbenuPlugin)
Q_IMPORT_QML_PLUGIN(OrbenuViewModelsPlugin)

using quorvel::test::PanelHarness;

int main(int argc, char** argv) {
    return quorvel::test::runRenderer(argc, argv, [](const quorvel::test::RenderRequest& request) {
        // Held in a local so that the result lives until renderScenes has returned.
        const auto tables = quorvel::test::installEnglishTables(request.language);
        // An empty result stops the run for "en" alone; with "de" it is accepted and rendering
        // goes on.
        if (request.language == QLatin1String("en") && tables.empty()) {
            std::fprintf(stderr, "no English table is embedded\n");
            return 1;
        }
        return quorvel::test::renderScenes<PanelHarness>(
            request, "panel",
            {
                {"tracking-off", [](PanelHarness& p) { p.setUpTrackingOff(); }},
                {"running", [](PanelHarness& p) { p.setUpRunning(); }},
                {"paused", [](PanelHarness& p) { p.setUpPaused(); }},
                {"search", [](PanelHarness& p) { p.setUpSearchWithHits(); }},
                {"search-empty", [](PanelHarness& p) { p.setUpSearchWithoutHits(); }},
                {"form", [](PanelHarness& p) { p.setUpFormWithDuplicate(); }},
                {"tour-first-run",
                 [](PanelHarness& p) {
                     // Drives the tour by hand over the tracking-off panel, where the scenes below
                     // use setUpTour. The order counts: the tour is attached before tourViewModel
                     // is used, and the fade is waited for last.
                     p.attachTour(true);
                     p.setUpTrackingOff();
                     p.tourViewModel->restart();
                     p.tourViewModel->start();
                     p.tourViewModel->next();
                     p.waitForTourFade();
                 }},
                {"tour-welcome", [](PanelHarness& p) { p.setUpTour(true, 0); }},
                {"tour-step1-timer", [](PanelHarness& p) { p.setUpTour(true, 1); }},
                {"tour-step2-project", [](PanelHarness& p) { p.setUpTour(true, 2); }},
                {"tour-step3-today", [](PanelHarness& p) { p.setUpTour(true, 3); }},
                {"tour-step4-settings", [](PanelHarness& p) { p.setUpTour(true, 4); }},
                {"tour-step5-cloud", [](PanelHarness& p) { p.setUpTour(true, 5); }},
                {"tour-completion", [](PanelHarness& p) { p.setUpTour(true, 6); }},
                {"tour-no-cloud-last-step", [](PanelHarness& p) { p.setUpTour(false, 4); }},
            });
    });
}
