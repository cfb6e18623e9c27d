#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace quorvel {

/// What a start was asked to do, read from its arguments before anything else runs. The app
/// takes `--hidden` and sign-in links, answers `--help` and `--version`, and leaves Qt's own
/// options (`-platform`, `-style`, …) to Qt; anything else starting with a dash is refused.
/// Thread contract: a plain value; any thread.
struct CommandLine {
    enum class Action { run, showHelp, showVersion, refuse };

    Action action = Action::run;
    /// The arguments without the program name, as a later start hands them over.
    QStringList arguments;
    bool hidden = false;
    /// Why the arguments were refused.
    QString error;

    /// Reads the arguments, without the program name.
    static CommandLine parse(const QStringList& arguments);
    /// The text of `--help`, also shown under a refused command line.
    static QString usage();
};

/// Hides the sign-in links among a process's arguments from other processes: their bytes in
/// `argv` (what /proc/<pid>/cmdline and ps show) are overwritten in place. Returns the argument
/// vector without them, ended by a null pointer, for Qt. Copy the arguments first; call it
/// before anything slow. Thread contract: main thread, at the start of main.
std::vector<char*> hideCallbackArguments(int argc, char** argv);

}  // namespace quorvel
