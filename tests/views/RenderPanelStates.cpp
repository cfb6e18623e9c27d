// Renders the panel in its main states to PNG files, for review and for the documentation.
// Usage: render_panel_states <output folder> <de|en>

#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTranslator>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "PanelHarness.h"

Q_IMPORT_QML_PLUGIN(OrbenuPlugin)

using quorvel::test::PanelHarness;

int main(int argc, char** argv) {
    PanelHarness::prepareEnvironment();
    QApplication app(argc, argv);
    PanelHarness::pinFont();
    if (argc != 3 || (qstrcmp(argv[2], "de") != 0 && qstrcmp(argv[2], "en") != 0)) {
        std::fprintf(stderr, "usage: %s <output folder> <de|en>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString language = QString::fromLatin1(argv[2]);
    QDir().mkpath(folder);

    // Every English table the build embeds, so the pictures show what the app shows.
    std::vector<std::unique_ptr<QTranslator>> translators;
    if (language == QLatin1String("en")) {
        const QDir tables(QStringLiteral(":/i18n"));
        for (const QString& name : tables.entryList({QStringLiteral("*_en.qm")})) {
            auto translator = std::make_unique<QTranslator>();
            if (translator->load(tables.filePath(name))) {
                QCoreApplication::installTranslator(translator.get());
                translators.push_back(std::move(translator));
            }
        }
        if (translators.empty()) {
            std::fprintf(stderr, "no English table is embedded\n");
            return 1;
        }
    }

    const std::vector<std::pair<const char*, std::function<void(PanelHarness&)>>> scenes = {
        {"tracking-off", [](PanelHarness& p) { p.setUpTrackingOff(); }},
        {"running", [](PanelHarness& p) { p.setUpRunning(); }},
        {"paused", [](PanelHarness& p) { p.setUpPaused(); }},
        {"search", [](PanelHarness& p) { p.setUpSearchWithHits(); }},
        {"search-empty", [](PanelHarness& p) { p.setUpSearchWithoutHits(); }},
        {"form", [](PanelHarness& p) { p.setUpFormWithDuplicate(); }},
        {"tour-welcome", [](PanelHarness& p) { p.setUpTour(true, 0); }},
        {"tour-step1-timer", [](PanelHarness& p) { p.setUpTour(true, 1); }},
        {"tour-step2-project", [](PanelHarness& p) { p.setUpTour(true, 2); }},
        {"tour-step3-today", [](PanelHarness& p) { p.setUpTour(true, 3); }},
        {"tour-step4-settings", [](PanelHarness& p) { p.setUpTour(true, 4); }},
        {"tour-step5-cloud", [](PanelHarness& p) { p.setUpTour(true, 5); }},
        {"tour-completion", [](PanelHarness& p) { p.setUpTour(true, 6); }},
        {"tour-no-cloud-last-step", [](PanelHarness& p) { p.setUpTour(false, 4); }},
    };
    for (const auto& [name, setUp] : scenes) {
        PanelHarness panel;
        setUp(panel);
        const QString path = QDir(folder).filePath(
            QStringLiteral("panel-%1-%2.png").arg(QLatin1String(name), language));
        if (!panel.grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
