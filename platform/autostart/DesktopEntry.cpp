/*
 * Turns a program path into the text of an Exec line and reads such a line back to tell which file
 * it starts. Writing quotes the argument first and escapes it as a string value second; reading
 * undoes the two in the opposite order. The key scan feeds both the switched-off check and the
 * program check, and hands values out still escaped. Apart from the PATH lookup and the final file
 * comparison, the work is done on the given text alone.
 */
#include "platform/autostart/DesktopEntry.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace quorvel::autostart {

namespace {

std::string trimmedAscii(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    // The carriage return of a CRLF line is dropped at the end. For a line of just that character,
    // begin is 0 and end is npos, so the length wraps round to 0 and the result is empty.
    const auto end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(begin, end - begin + 1));
}

/// Where a session finds a program named without a slash.
std::optional<std::filesystem::path> searchPath(const std::string& name) {
    const char* value = std::getenv("PATH");
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string path = value;
    std::string_view rest = path;
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view directory = rest.substr(0, colon);
        // Empty pieces of PATH are skipped, not read as the current directory. The first folder
        // with an accessible match wins.
        if (!directory.empty()) {
            std::filesystem::path candidate = std::filesystem::path(directory) / name;
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

// The path /opt/a$b/100% comes out as "/opt/a\$b/100%%", quotes included. Newline, tab and
// carriage return pass through as they are, since escapedStringValue has escapes for them.
std::string quotedExecArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        // Where char is signed, the bytes of a UTF-8 letter are negative and would count as
        // control characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t' && c != '\r') || byte == 0x7F) {
            throw std::invalid_argument("program path holds a control character");
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        } else if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string escapedStringValue(std::string_view value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// Repeated keys are all returned, in file order, so the choice between them is the caller's.
// Comments, blank lines, lines without "=" and everything outside the main group are left out.
std::vector<std::pair<std::string, std::string>> mainGroupKeys(std::string_view entry) {
    std::vector<std::pair<std::string, std::string>> keys;
    bool inMainGroup = false;
    while (!entry.empty()) {
        const auto newline = entry.find('\n');
        const std::string text = trimmedAscii(entry.substr(0, newline));
        entry = newline == std::string_view::npos ? std::string_view{} : entry.substr(newline + 1);
        if (text.empty() || text.front() == '#') {
            continue;
        }
        if (text.front() == '[') {
            // Any other group header ends the main group, so an Exec line of a desktop action is
            // not taken for the entry's own.
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        // Split at the first "=", so a value may hold more of them.
        const auto equals = text.find('=');
        if (!inMainGroup || equals == std::string::npos) {
            continue;
        }
        keys.emplace_back(trimmedAscii(std::string_view(text).substr(0, equals)),
                          trimmedAscii(std::string_view(text).substr(equals + 1)));
    }
    return keys;
}

bool isSwitchedOff(std::string_view entry) {
    for (const auto& [key, value] : mainGroupKeys(entry)) {
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return true;
        }
    }
    return false;
}

std::string unescapedStringValue(std::string_view value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                text += ' ';
                break;
            case 'n':
                text += '\n';
                break;
            case 't':
                text += '\t';
                break;
            case 'r':
                text += '\r';
                break;
            // Covers the doubled backslash, which gives one; an unknown escape gives its character
            // without the backslash.
            default:
                text += value[i];
        }
    }
    return text;
}

// Expects the string-value escapes to be undone already, as startsProgram does.
std::optional<std::string> execProgram(std::string_view exec) {
    const auto begin = exec.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        return std::nullopt;
    }
    exec.remove_prefix(begin);
    std::string program;
    if (exec.front() == '"') {
        std::size_t i = 1;
        for (; i < exec.size() && exec[i] != '"'; ++i) {
            // The character after a backslash is taken literally, so an escaped quote does not end
            // the argument.
            if (exec[i] == '\\' && i + 1 < exec.size()) {
                ++i;
            }
            program += exec[i];
        }
        // The text ran out before a closing quote.
        if (i == exec.size()) {
            return std::nullopt;
        }
    } else {
        program = std::string(exec.substr(0, exec.find(' ')));
    }
    // Done after unquoting: "100%%" becomes "100%", while a single "%" stays as it is.
    std::string expanded;
    for (std::size_t i = 0; i < program.size(); ++i) {
        expanded += program[i];
        if (program[i] == '%' && i + 1 < program.size() && program[i + 1] == '%') {
            ++i;
        }
    }
    return expanded;
}

bool startsProgram(std::string_view entry, const std::filesystem::path& binaryPath) {
    std::optional<std::string> exec;
    for (const auto& [key, value] : mainGroupKeys(entry)) {
        if (key == "Exec") {
            // No break here: the last Exec line wins.
            exec = value;
        }
    }
    if (!exec) {
        return false;
    }
    const auto program = execProgram(unescapedStringValue(*exec));
    if (!program || program->empty()) {
        return false;
    }
    std::optional<std::filesystem::path> started = std::filesystem::path(*program);
    if (program->find('/') == std::string::npos) {
        started = searchPath(*program);
    }
    std::error_code error;
    // Compares the files themselves, not their spelling, so a link to the binary matches. A
    // missing file gives false through the error code instead of an exception.
    return started && std::filesystem::equivalent(*started, binaryPath, error) && !error;
}

}  // namespace quorvel::autostart
