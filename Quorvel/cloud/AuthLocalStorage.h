#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

/// The session store the authentication client writes through: binary values by key.
/// Called on whichever thread the authentication client runs (a worker); implementations may
/// block on their backing store (the Secret Service) and must be safe to call from any thread.
class AuthLocalStorage {
  public:
    using Bytes = std::vector<std::uint8_t>;

    virtual ~AuthLocalStorage() = default;
    /// Replaces the value of `key`. Throws StorageError::encodingFailed when it cannot be kept.
    virtual void store(const std::string& key, const Bytes& value) = 0;
    /// The value of `key`, or nothing (also when the store cannot be read).
    virtual std::optional<Bytes> retrieve(const std::string& key) = 0;
    /// Removes `key`; succeeds also when there is none. Throws StorageError::encodingFailed.
    virtual void remove(const std::string& key) = 0;
};

}  // namespace quorvel
