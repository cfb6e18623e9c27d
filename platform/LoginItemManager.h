#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/ports/AppLogging.h"
#include "core/ports/LoginItemManaging.h"

namespace quorvel {

/// Launch at login as an XDG autostart entry, `<config home>/autostart/orbenu.desktop`, that
/// starts the installed binary. Keeps no state: every call reads the entry afresh.
class LoginItemManager final : public LoginItemManaging {
  public:
    static constexpr std::string_view kEntryFileName = "orbenu.desktop";

    /// `binaryPath` is the program the entry starts; `configHome` is the XDG config home
    /// (empty when none could be found, which makes registering fail).
    LoginItemManager(std::shared_ptr<AppLogging> logger, std::filesystem::path binaryPath,
                     std::filesystem::path configHome = defaultConfigHome());

    void setEnabled(bool enabled) override;
    /// `notFound` when the binary is missing or not executable; `enabled` when the entry
    /// exists, is not switched off and starts this binary; `notRegistered` otherwise (an entry
    /// that starts a program at another path does not start this one).
    LoginItemStatus status() override;

    std::filesystem::path entryPath() const;

    /// $XDG_CONFIG_HOME when it is set and absolute, else ~/.config.
    static std::filesystem::path defaultConfigHome();
    static std::filesystem::path configHome(const std::optional<std::string>& xdgConfigHome,
                                            const std::optional<std::string>& home);
    /// The running program, for the entry to start; after an upgrade replaced it, the path
    /// of the new one.
    static std::filesystem::path currentExecutable();

    /// The entry's text, with the path quoted so that no character of it can change the command.
    /// Throws std::invalid_argument for a path an entry cannot hold (control characters).
    static std::string desktopEntry(const std::filesystem::path& binaryPath);

  private:
    /// The entry's text; none when there is none or it cannot be read (logged).
    std::optional<std::string> readEntry();
    void registerEntry();
    void unregisterEntry();
    bool binaryIsExecutable() const;
    void logError(const std::string& description);

    std::shared_ptr<AppLogging> logger_;
    std::filesystem::path binaryPath_;
    std::filesystem::path configHome_;
};

}  // namespace quorvel
