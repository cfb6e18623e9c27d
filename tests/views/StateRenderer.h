#pragma once

#include <QDir>
#include <QString>
#include <QTranslator>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel::test {

// What the picture renderers share: reading their command line, the English tables and writing
// one PNG a scene.
// Thread contract: called on the GUI thread once the application object exists; blocks while it
// renders and writes the files.

/// The folder and the language ("de" or "en") a renderer was asked for.
struct RenderRequest {
    QString folder;
    QString language;
};

/// Reads `<output folder> <de|en>` and makes the folder; prints the usage and gives nothing
/// when the command line is off.
std::optional<RenderRequest> readRenderRequest(int argc, char** argv);

/// Pins what every rendering pins, makes the application and runs `render` on the request;
/// gives the process's exit status (2 for a command line that is off).
int runRenderer(int argc, char** argv, const std::function<int(const RenderRequest&)>& render);

/// Installs every English table the build embeds when the language is English, so the pictures
/// show what the app shows; the tables must live as long as the rendering.
std::vector<std::unique_ptr<QTranslator>> installEnglishTables(const QString& language);

template <typename Window>
using RenderScenes = std::vector<std::pair<const char*, std::function<void(Window&)>>>;

/// Renders each scene on a fresh window to `<prefix>-<scene>-<language>.png` and prints its
/// path; `prepare` runs on each window before its scene. Gives the process's exit status.
template <typename Window>
int renderScenes(const RenderRequest& request, const char* prefix,
                 const RenderScenes<Window>& scenes,
                 const std::function<void(Window&)>& prepare = {}) {
    for (const auto& [name, setUp] : scenes) {
        Window window;
        if (prepare) {
            prepare(window);
        }
        setUp(window);
        const QString path =
            QDir(request.folder)
                .filePath(QStringLiteral("%1-%2-%3.png")
                              .arg(QLatin1String(prefix), QLatin1String(name), request.language));
        if (!window.grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}

}  // namespace quorvel::test
