#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/KeyValueStorageProtocol.h"

namespace quorvel::test {

/// A key-value store in memory, with switches to make reads or writes fail.
class InMemoryStorage final : public KeyValueStorageProtocol {
  public:
    std::optional<StoredValue> loadValue(std::string_view key) override {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::string(key));
        if (it == values_.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    void saveValue(std::string_view key, const StoredValue& value) override {
        std::lock_guard lock(mutex_);
        if (failingSaveKeys.count(std::string(key)) != 0) {
            throw StorageError::encodingFailed();
        }
        ++saveCount;
        values_[std::string(key)] = value;
    }
    void remove(std::string_view key) override {
        std::lock_guard lock(mutex_);
        values_.erase(std::string(key));
    }
    std::vector<std::pair<std::string, StoredValue>> loadValues(std::string_view prefix) override {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::string, StoredValue>> result;
        for (const auto& [key, value] : values_) {
            if (key.starts_with(prefix)) {
                result.emplace_back(key, value);
            }
        }
        return result;
    }
    void removeAll(std::string_view prefix) override {
        std::lock_guard lock(mutex_);
        std::erase_if(values_, [&](const auto& kv) { return kv.first.starts_with(prefix); });
    }
    std::unique_lock<std::recursive_mutex> lockRecords() override {
        return std::unique_lock(recordMutex_);
    }

    /// Stores raw text as a data value, for damaged or hand-written records.
    void putData(const std::string& key, const std::string& json) {
        saveValue(key, StoredValue{StoredValue::Kind::data, json});
    }
    /// The raw JSON text under the key, or empty when there is none.
    std::string rawData(const std::string& key) {
        auto value = loadValue(key);
        return value ? value->bytes : std::string{};
    }
    std::size_t keyCount() {
        std::lock_guard lock(mutex_);
        return values_.size();
    }

    std::set<std::string> failingSaveKeys;
    int saveCount = 0;

  private:
    std::mutex mutex_;
    std::recursive_mutex recordMutex_;
    std::map<std::string, StoredValue> values_;
};

}  // namespace quorvel::test
