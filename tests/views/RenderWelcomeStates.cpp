// Renders the welcome window in its states to PNG files, for review and for the documentation.
// Usage: render_welcome_states <output folder> <de|en>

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
#include "WelcomeHarness.h"

Q_IMPORT_QML_PLUGIN(OrbenuPlugin)

using quorvel::test::PanelHarness;
using quorvel::test::WelcomeHarness;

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
    }

    const std::vector<std::pair<const char*, std::function<void(WelcomeHarness&)>>> scenes = {
        {"loading", [](WelcomeHarness& w) { w.setUpLoading(); }},
        {"signed-out", [](WelcomeHarness& w) { w.setUpSignedOut(); }},
        {"completing", [](WelcomeHarness& w) { w.setUpCompleting(); }},
        {"error", [](WelcomeHarness& w) { w.setUpError(); }},
    };
    for (const auto& [name, setUp] : scenes) {
        WelcomeHarness welcome;
        setUp(welcome);
        const QString path = QDir(folder).filePath(
            QStringLiteral("welcome-%1-%2.png").arg(QLatin1String(name), language));
        if (!welcome.grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
