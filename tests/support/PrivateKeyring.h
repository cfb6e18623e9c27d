#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/PrivateBus.h"

namespace quorvel::test {

/// A real gnome-keyring Secret Service on a private bus of its own, with a login keyring in a
/// temporary home, unlocked with a known password. It never touches the user's keyrings.
/// Throws std::runtime_error when the daemon does not come up.
class PrivateKeyring {
  public:
    static constexpr const char* kPassword = "orbenu-test";

    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    const std::string& address() const { return bus_.address(); }

    /// False where gnome-keyring-daemon is not installed.
    static bool available();

  private:
    PrivateBus bus_;
    std::filesystem::path home_;
    pid_t pid_ = -1;
};

}  // namespace quorvel::test
