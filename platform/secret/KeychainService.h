#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/KeychainServicing.h"
#include "core/ports/AppLogging.h"

namespace quorvel {

/// The keychain on the desktop's Secret Service (gnome-keyring, KWallet and others) through
/// libsecret: one item per account in the default collection, under a schema of our own with
/// the account as its only attribute. Storing replaces the item in place, so a failed write
/// never loses the previous session.
/// Without a Secret Service nothing is kept: saves fail, loads give nothing, and one log line
/// says so; there is never a clear-text fallback.
/// An item in a locked keyring reads as nothing; only a save may make the desktop ask to
/// unlock it.
/// Thread contract: any thread; calls are serialised by an internal lock and block on D-Bus
/// (a save also on the desktop's unlock prompt, where there is one).
class KeychainService final : public KeychainServicing {
  public:
    static constexpr const char* kSchemaName = "com.quorvel.orbenu.Session";

    /// Talks to the Secret Service on the session bus (DBUS_SESSION_BUS_ADDRESS), which
    /// libsecret always uses.
    explicit KeychainService(std::shared_ptr<AppLogging> logger);
    ~KeychainService() override;

    KeychainService(const KeychainService&) = delete;
    KeychainService& operator=(const KeychainService&) = delete;

    void save(const std::string& value, const std::string& account) override;
    std::optional<std::string> load(const std::string& account) override;
    void deleteItem(const std::string& account) override;

    struct Connection;

  private:
    /// The open service, connecting first when needed; null when there is none.
    Connection* connect();
    /// After a failed call: forgets a closed connection, so that the next call reconnects.
    void dropIfClosed();
    void reportUnavailable(const std::string& reason);

    std::shared_ptr<AppLogging> logger_;
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    bool reported_ = false;
};

}  // namespace quorvel
