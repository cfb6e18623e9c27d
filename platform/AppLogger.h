#pragma once

#include <unistd.h>

#include <string>

#include "core/ports/AppLogging.h"

namespace quorvel {

/// Writes log records to the systemd journal under the app's subsystem and category. Where no
/// journal is running, or it refuses a record, the record becomes one line on the fallback fd
/// (stderr). Safe to use from any thread; never throws.
class AppLogger final : public AppLogging {
  public:
    static constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
    static constexpr const char* kSubsystem = "com.quorvel.app";
    static constexpr const char* kCategory = "general";
    static constexpr const char* kIdentifier = "orbenu";

    /// sd-journal always talks to the system's journal socket; `journalSocket` only tells
    /// whether a journal is there to talk to, so that tests can pretend there is none.
    explicit AppLogger(std::string journalSocket = kJournalSocket, int fallbackFd = STDERR_FILENO);

    void error(const std::string& message) noexcept override;
    void info(const std::string& message) noexcept override;

  private:
    void write(int priority, const std::string& message) noexcept;
    bool sendToJournal(int priority, const std::string& message) const;
    void writeFallbackLine(int priority, const std::string& message) const;

    std::string journalSocket_;
    int fallbackFd_;
};

}  // namespace quorvel
