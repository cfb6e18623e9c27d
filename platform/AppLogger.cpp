#include "platform/AppLogger.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace quorvel {

namespace {

const char* levelName(int priority) {
    return priority <= LOG_ERR ? "error" : "info";
}

// Keeps a record on one line and keeps control characters out of the terminal.
std::string escapedForLine(const std::string& message) {
    std::string out;
    out.reserve(message.size());
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

AppLogger::AppLogger(std::string journalSocket, int fallbackFd)
    : journalSocket_(std::move(journalSocket)), fallbackFd_(fallbackFd) {}

void AppLogger::error(const std::string& message) noexcept {
    write(LOG_ERR, message);
}

void AppLogger::info(const std::string& message) noexcept {
    write(LOG_INFO, message);
}

void AppLogger::write(int priority, const std::string& message) noexcept {
    try {
        if (sendToJournal(priority, message)) {
            return;
        }
        writeFallbackLine(priority, message);
    } catch (...) {
        // Logging must never take the caller down; out of memory loses this record only.
    }
}

bool AppLogger::sendToJournal(int priority, const std::string& message) const {
    // sd-journal drops a record silently when there is no journal socket, so look first.
    struct stat info {};
    if (::stat(journalSocket_.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        return false;
    }
    // The journal keeps a multi-line value as one field of one record.
    const std::array<std::string, 5> fields = {
        "MESSAGE=" + message,
        "PRIORITY=" + std::to_string(priority),
        std::string("SYSLOG_IDENTIFIER=") + kIdentifier,
        std::string("QUORVEL_SUBSYSTEM=") + kSubsystem,
        std::string("QUORVEL_CATEGORY=") + kCategory,
    };
    std::array<iovec, fields.size()> vectors{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        vectors[i].iov_base = const_cast<char*>(fields[i].data());
        vectors[i].iov_len = fields[i].size();
    }
    return sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size())) >= 0;
}

void AppLogger::writeFallbackLine(int priority, const std::string& message) const {
    const std::string line = std::string(kIdentifier) + "[" + std::to_string(::getpid()) + "] " +
                             kSubsystem + "/" + kCategory + " " + levelName(priority) + ": " +
                             escapedForLine(message) + "\n";
    // One write per line, so that records from several threads do not interleave.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fallbackFd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace quorvel
