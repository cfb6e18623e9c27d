#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Reading and writing the few parts of an XDG desktop entry that an autostart entry needs:
/// the quoting of an Exec line, string-value escapes, and the keys of the main group. Pure
/// functions (`startsProgram` also looks at the file system and PATH); any thread.
namespace quorvel::autostart {

/// One argument of an Exec line: in double quotes, with the characters that stay special
/// inside them escaped and "%" doubled (field codes). Throws std::invalid_argument for a
/// control character, which no entry can hold.
std::string quotedExecArgument(std::string_view argument);

/// A string value as a desktop entry stores it. Readers undo this before the quoting, so a
/// quoted backslash ends up as four.
std::string escapedStringValue(std::string_view value);

/// Undoes the string-value escapes of a desktop entry.
std::string unescapedStringValue(std::string_view value);

/// The keys of a desktop entry's main group, values trimmed; later keys win as in readers.
std::vector<std::pair<std::string, std::string>> mainGroupKeys(std::string_view entry);

/// Whether a desktop entry's main group switches it off for autostart.
bool isSwitchedOff(std::string_view entry);

/// The program an Exec line starts: its first argument, unquoted, with "%%" as "%". None when
/// the line is empty or its quoting is broken.
std::optional<std::string> execProgram(std::string_view exec);

/// Whether the entry's Exec line starts this very file (symbolic links and PATH lookups
/// followed), rather than a program left at an older place.
bool startsProgram(std::string_view entry, const std::filesystem::path& binaryPath);

}  // namespace quorvel::autostart
