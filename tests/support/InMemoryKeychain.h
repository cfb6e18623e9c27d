#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/KeychainServicing.h"
#include "core/storage/StorageError.h"

namespace quorvel::test {

/// A keychain in memory, for the layers above the Secret Service. `failing` makes every
/// write fail as a missing or locked store does. Any thread; `items` and `failing` only while
/// no other thread calls.
class InMemoryKeychain final : public KeychainServicing {
  public:
    void save(const std::string& value, const std::string& account) override {
        std::lock_guard lock(mutex_);
        if (failing) {
            throw StorageError::encodingFailed();
        }
        items[account] = value;
    }
    std::optional<std::string> load(const std::string& account) override {
        std::lock_guard lock(mutex_);
        auto it = items.find(account);
        if (failing || it == items.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    void deleteItem(const std::string& account) override {
        std::lock_guard lock(mutex_);
        if (failing) {
            throw StorageError::encodingFailed();
        }
        items.erase(account);
    }

    std::map<std::string, std::string> items;
    bool failing = false;

  private:
    std::mutex mutex_;
};

}  // namespace quorvel::test
