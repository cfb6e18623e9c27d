/*
 * Keeps values in a sorted map, with two independent sets of keys beside it: marked keys, for
 * prefixes given to indexKeys, and changed keys, for prefixes given to trackChanges. saveValue and
 * remove update the value, both sets and the per-key write counts under one lock; the indexed
 * variants call them and then take back marks the caller did not want. A reader loads marked or
 * changed values, works on them, and clears each mark only if the value is still the one it
 * loaded.
 */
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/storage/KeyValueStorageProtocol.h"

namespace quorvel::test {

/// A key-value store in memory, with switches to make reads or writes fail. Keeps the index of
/// marked keys and the change marks as the file store does: every write under an indexed or
/// tracked prefix marks its key, unless it is a save that says otherwise.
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
        // Checked before any change, so a failing save leaves value, marks and counts as they
        // were.
        if (failingSaveKeys.count(std::string(key)) != 0) {
            throw StorageError::encodingFailed();
        }
        ++saveCount;
        ++writesByKey_[std::string(key)];
        values_[std::string(key)] = value;
        if (isIndexed(key)) {
            marked_.insert(std::string(key));
        }
        if (startsWithAny(changePrefixes_, key)) {
            changed_.insert(std::string(key));
        }
    }
    void remove(std::string_view key) override {
        std::lock_guard lock(mutex_);
        // Counts even when the key holds nothing. Both marks go with the value, since the loaders
        // look each marked key up with at(), which throws for a missing one.
        ++writesByKey_[std::string(key)];
        values_.erase(std::string(key));
        marked_.erase(std::string(key));
        changed_.erase(std::string(key));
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
    // Clears values and both kinds of marks but keeps the registered prefixes, so later saves
    // under them are marked again. writesByKey_ is not touched: this adds nothing to writesUnder.
    void removeAll(std::string_view prefix) override {
        std::lock_guard lock(mutex_);
        std::erase_if(values_, [&](const auto& kv) { return kv.first.starts_with(prefix); });
        std::erase_if(marked_, [&](const std::string& key) { return key.starts_with(prefix); });
        std::erase_if(changed_, [&](const std::string& key) { return key.starts_with(prefix); });
    }
    /// All or nothing, as the file store: a batch with a failing save changes nothing.
    void applyChanges(const std::vector<Change>& changes) override {
        // The lock is held over the check and the writes, so no other thread sees half a batch.
        // Removals are not checked against failingSaveKeys.
        std::lock_guard lock(mutex_);
        for (const auto& change : changes) {
            if (change.value && failingSaveKeys.count(change.key) != 0) {
                throw StorageError::encodingFailed();
            }
        }
        KeyValueStorageProtocol::applyChanges(changes);
    }
    void indexKeys(std::string_view prefix) override {
        std::lock_guard lock(mutex_);
        // Only the first call for a prefix marks what is already stored. A repeat returns here, so
        // keys unmarked since then do not come back.
        if (!indexedPrefixes_.insert(std::string(prefix)).second) {
            return;
        }
        for (const auto& [key, value] : values_) {
            if (key.starts_with(prefix)) {
                marked_.insert(key);
            }
        }
    }
    void saveIndexedValue(std::string_view key, const StoredValue& value, bool marked) override {
        std::lock_guard lock(mutex_);
        // saveValue marks the key only when it lies under an indexed prefix; `marked` false then
        // takes the mark away, also one left by an earlier save.
        saveValue(key, value);
        if (!marked) {
            marked_.erase(std::string(key));
        }
    }
    std::vector<std::pair<std::string, StoredValue>> loadMarkedValues(
        std::string_view prefix) override {
        std::lock_guard lock(mutex_);
        ++markedScanCount;
        std::vector<std::pair<std::string, StoredValue>> result;
        for (const auto& key : marked_) {
            if (key.starts_with(prefix)) {
                result.emplace_back(key, values_.at(key));
            }
        }
        return result;
    }
    void unmarkIfUnchanged(std::string_view key, const StoredValue& value) override {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::string(key));
        // Compares contents, not a version: a save made since the caller's load keeps the mark
        // unless it stored an equal value.
        if (it != values_.end() && it->second == value) {
            marked_.erase(it->first);
        }
    }
    void trackChanges(std::string_view prefix) override {
        std::lock_guard lock(mutex_);
        if (!changePrefixes_.insert(std::string(prefix)).second) {
            return;
        }
        for (const auto& [key, value] : values_) {
            if (key.starts_with(prefix)) {
                changed_.insert(key);
            }
        }
    }
    std::vector<std::pair<std::string, StoredValue>> loadChangedValues(
        std::string_view prefix) override {
        std::lock_guard lock(mutex_);
        // Tracking is looked up for the asked prefix itself. With "a/" tracked, "a/b" reads only
        // changed keys, while "a" begins with no tracked prefix and gets every value under it.
        if (!startsWithAny(changePrefixes_, prefix)) {
            return loadValues(prefix);
        }
        std::vector<std::pair<std::string, StoredValue>> result;
        for (const auto& key : changed_) {
            if (key.starts_with(prefix)) {
                result.emplace_back(key, values_.at(key));
            }
        }
        return result;
    }
    bool forgetChangeIfUnchanged(std::string_view key, const StoredValue& value) override {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::string(key));
        // True means the value is still the caller's and now carries no change mark, even if it
        // had none before. An untracked key, a missing one or a different value gives false and
        // leaves the marks alone.
        if (!startsWithAny(changePrefixes_, key) || it == values_.end() || it->second != value) {
            return false;
        }
        changed_.erase(it->first);
        return true;
    }
    void applyIndexedChanges(const std::vector<IndexedChange>& changes) override {
        std::lock_guard lock(mutex_);
        for (const auto& change : changes) {
            if (change.value && failingSaveKeys.count(change.key) != 0) {
                throw StorageError::encodingFailed();
            }
        }
        for (const auto& change : changes) {
            if (!change.value) {
                remove(change.key);
                continue;
            }
            // Taken before the save, which marks a tracked key itself. With `changed` false only
            // the mark made by this save is undone: a key clean before ends clean, while one with
            // a change still waiting keeps its mark.
            const bool wasChanged = changed_.contains(change.key);
            saveValue(change.key, *change.value);
            if (!change.marked) {
                marked_.erase(change.key);
            }
            if (!change.changed && !wasChanged) {
                changed_.erase(change.key);
            }
        }
    }
    // A lock of its own, held by the caller for as long as it keeps the result. The methods here
    // do not take it, so it holds off only others who call lockRecords.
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
    /// How many saves and removals went to keys beginning with the prefix so far.
    int writesUnder(std::string_view prefix) {
        std::lock_guard lock(mutex_);
        int writes = 0;
        for (const auto& [key, count] : writesByKey_) {
            if (key.starts_with(prefix)) {
                writes += count;
            }
        }
        return writes;
    }
    /// The keys marked changed, in name order.
    std::vector<std::string> changedKeys() {
        std::lock_guard lock(mutex_);
        return {changed_.begin(), changed_.end()};
    }
    /// The marked keys of the index, in name order.
    std::vector<std::string> markedKeys() {
        std::lock_guard lock(mutex_);
        return {marked_.begin(), marked_.end()};
    }

    std::set<std::string> failingSaveKeys;
    int saveCount = 0;
    int markedScanCount = 0;

  private:
    std::map<std::string, int> writesByKey_;

    bool isIndexed(std::string_view key) const { return startsWithAny(indexedPrefixes_, key); }
    static bool startsWithAny(const std::set<std::string>& prefixes, std::string_view key) {
        for (const auto& prefix : prefixes) {
            if (key.starts_with(prefix)) {
                return true;
            }
        }
        return false;
    }

    // Recursive because methods call each other with it held, as applyIndexedChanges does with
    // remove and saveValue.
    std::recursive_mutex mutex_;
    std::recursive_mutex recordMutex_;
    std::map<std::string, StoredValue> values_;
    std::set<std::string> indexedPrefixes_;
    // Each key in here and in changed_ also has an entry in values_.
    std::set<std::string> marked_;
    std::set<std::string> changePrefixes_;
    std::set<std::string> changed_;
};

}  // namespace quorvel::test
