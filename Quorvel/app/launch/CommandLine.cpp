/*
 * Reads the program's arguments into a CommandLine and blanks sign-in links in the raw argument
 * vector. parse() only judges the options and leaves acting on them to its caller; positional
 * arguments pass unchecked and stay in the copied list. hideCallbackArguments() overwrites the
 * process's own memory, so parse() has to be given copies taken before it runs.
 */
#include "app/launch/CommandLine.h"

#include <QCommandLineParser>
#include <cstring>

#include "app/launch/OpenUrlRouter.h"

namespace quorvel {

namespace {

/// Options every Qt application takes, which QApplication reads and removes itself.
struct QtOption {
    const char* name;
    // Whether the next argument belongs to the option, as xcb does in "-platform xcb"; without
    // this the value would be taken for a positional argument.
    bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},    {"platformpluginpath", true}, {"platformtheme", true},
    {"plugin", true},      {"qmljsdebugger", true},      {"qwindowgeometry", true},
    {"qwindowicon", true}, {"qwindowtitle", true},       {"session", true},
    {"display", true},     {"geometry", true},           {"style", true},
    {"stylesheet", true},  {"reverse", false},           {"widgetcount", false},
};

}  // namespace

QString CommandLine::usage() {
    return QStringLiteral(
        "Usage: orbenu [--hidden] [sign-in link]\n"
        "Records your working time automatically. A start while Orbenu runs shows its panel.\n"
        "\n"
        "Options:\n"
        "  --hidden       Start, or stay, in the background without showing the panel.\n"
        "  -h, --help     Show this help and end.\n"
        "  -v, --version  Show the version and end.\n"
        "\n"
        "Arguments:\n"
        "  sign-in link   The orbenu-auth: link with which the web portal finishes a sign-in\n"
        "                 that Orbenu began; the browser passes it.\n");
}

CommandLine CommandLine::parse(const QStringList& arguments) {
    QCommandLineParser parser;
    // Qt's own options come with one dash; so may ours.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption hidden(QStringLiteral("hidden"));
    parser.addOptions({help, version, hidden});
    // Declared only so that the parser accepts them; their values are not read here.
    for (const auto& [name, takesValue] : kQtOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        if (takesValue) {
            option.setValueName(QStringLiteral("value"));
        }
        parser.addOption(option);
    }

    CommandLine commandLine;
    commandLine.arguments = arguments;
    // The parser takes the first entry for the program name, which `arguments` lacks.
    if (!parser.parse(QStringList{QStringLiteral("orbenu")} + arguments)) {
        commandLine.action = Action::refuse;
        commandLine.error = parser.errorText();
        return commandLine;
    }
    // Help wins when both are given.
    if (parser.isSet(help)) {
        commandLine.action = Action::showHelp;
    } else if (parser.isSet(version)) {
        commandLine.action = Action::showVersion;
    }
    commandLine.hidden = parser.isSet(hidden);
    return commandLine;
}

std::vector<char*> hideCallbackArguments(int argc, char** argv) {
    std::vector<char*> kept;
    kept.reserve(static_cast<std::size_t>(argc) + 1);
    for (int i = 0; i < argc; ++i) {
        // The program name at index 0 is kept, whatever it holds.
        if (i > 0 && OpenUrlRouter::isCallbackURL(QString::fromLocal8Bit(argv[i]))) {
            // Zeroes the text up to its end; `argv` itself keeps its length, only the returned
            // vector gets shorter.
            std::memset(argv[i], 0, std::strlen(argv[i]));
            continue;
        }
        kept.push_back(argv[i]);
    }
    // Three arguments with one link leave two pointers and this null, so the new count is size() -
    // 1.
    kept.push_back(nullptr);
    return kept;
}

}  // namespace quorvel
