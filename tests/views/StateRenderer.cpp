/*
 * Supports command-line programs that render window states to PNG files. The runner prepares the
 * environment, creates the application, sets the font and only then reads the command line, so a
 * bad one ends with status 2 before any rendering. The translator list is handed to the caller,
 * who thereby decides how long the English texts last.
 */
#include "StateRenderer.h"

#include <QApplication>
#include <QCoreApplication>

#include "PanelHarness.h"

namespace quorvel::test {

std::optional<RenderRequest> readRenderRequest(int argc, char** argv) {
    if (argc != 3 || (qstrcmp(argv[2], "de") != 0 && qstrcmp(argv[2], "en") != 0)) {
        std::fprintf(stderr, "usage: %s <output folder> <de|en>\n", argv[0]);
        return std::nullopt;
    }
    RenderRequest request{.folder = QString::fromLocal8Bit(argv[1]),
                          .language = QString::fromLatin1(argv[2])};
    QDir().mkpath(request.folder);
    return request;
}

int runRenderer(int argc, char** argv, const std::function<int(const RenderRequest&)>& render) {
    PanelHarness::prepareEnvironment();
    // QApplication takes argc by reference and strips the options Qt itself understands, so the
    // later check for exactly 3 arguments counts what is left.
    QApplication app(argc, argv);
    PanelHarness::pinFont();
    const auto request = readRenderRequest(argc, argv);
    return request ? render(*request) : 2;
}

std::vector<std::unique_ptr<QTranslator>> installEnglishTables(const QString& language) {
    std::vector<std::unique_ptr<QTranslator>> translators;
    if (language != QLatin1String("en")) {
        return translators;
    }
    const QDir tables(QStringLiteral(":/i18n"));
    // Any language but "en" has already returned an empty list, which leaves the source texts in
    // place.
    for (const QString& name : tables.entryList({QStringLiteral("*_en.qm")})) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(tables.filePath(name))) {
            QCoreApplication::installTranslator(translator.get());
            translators.push_back(std::move(translator));
        }
    }
    return translators;
}

}  // namespace quorvel::test
