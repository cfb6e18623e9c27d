#pragma once

#include <memory>

#include "cloud/AuthLocalStorage.h"
#include "cloud/KeychainServicing.h"

namespace quorvel {

/// The authentication client's session store over the keychain: each binary value is kept as
/// standard base64 text (padded, no line breaks) under its key as the account name.
/// Thread contract: as the keychain's; holds no state of its own and no lock.
class KeychainAuthStorage final : public AuthLocalStorage {
  public:
    explicit KeychainAuthStorage(std::shared_ptr<KeychainServicing> keychainService);

    void store(const std::string& key, const Bytes& value) override;
    /// Nothing for a missing item and for text that is not valid base64.
    std::optional<Bytes> retrieve(const std::string& key) override;
    void remove(const std::string& key) override;

    static std::string encodeBase64(const Bytes& bytes);
    /// Strict: the standard alphabet with padding to a multiple of four, nothing else.
    static std::optional<Bytes> decodeBase64(const std::string& text);

  private:
    std::shared_ptr<KeychainServicing> keychainService_;
};

}  // namespace quorvel
