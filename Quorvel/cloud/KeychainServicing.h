#pragma once

#include <optional>
#include <string>

namespace quorvel {

/// One text value per account name in the desktop's secret store. Called from worker threads
/// (the authentication client's); implementations are safe from any thread and may block on
/// the store. Failures carry no detail of the store: callers treat them as "nothing kept".
class KeychainServicing {
  public:
    virtual ~KeychainServicing() = default;
    /// Replaces the value of `account`. Throws StorageError::encodingFailed when it is not kept.
    virtual void save(const std::string& value, const std::string& account) = 0;
    /// The value of `account`, or nothing: also when the store is locked, missing or the
    /// value is not UTF-8 text.
    virtual std::optional<std::string> load(const std::string& account) = 0;
    /// Removes the value of `account`; succeeds also when there is none. Throws
    /// StorageError::encodingFailed when the store cannot be asked.
    virtual void deleteItem(const std::string& account) = 0;
};

}  // namespace quorvel
