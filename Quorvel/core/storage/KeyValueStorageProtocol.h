#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/concurrency/RecordLocking.h"
#include "core/storage/JsonCoding.h"
#include "core/storage/StorageError.h"

namespace quorvel {

/// A stored value: `data` holds a record's UTF-8 JSON; any other kind (a plain array the
/// platform writes, say) is not a record and reads as nothing.
struct StoredValue {
    enum class Kind { data, other };
    Kind kind = Kind::data;
    std::string bytes;

    friend bool operator==(const StoredValue&, const StoredValue&) = default;
};

/// A list of records is a JSON array of them, in list order.
template <class T>
json::Json encodeRecord(const std::vector<T>& list) {
    json::Json array = json::Json::array();
    for (const auto& item : list) {
        array.push_back(encodeRecord(item));
    }
    return array;
}

template <class T>
std::vector<T> decodeRecord(const json::Json& array, std::type_identity<std::vector<T>>) {
    if (!array.is_array()) {
        throw json::ShapeError("not an array");
    }
    std::vector<T> list;
    list.reserve(array.size());
    for (const auto& item : array) {
        list.push_back(decodeRecord(item, std::type_identity<T>{}));
    }
    return list;
}

inline json::Json encodeRecord(const Uuid& id) {
    return json::encodeUuid(id);
}
inline Uuid decodeRecord(const json::Json& value, std::type_identity<Uuid>) {
    return json::decodeUuid(value);
}

/// Record types are coded by two free functions found by argument lookup:
///   json::Json encodeRecord(const T&);  T decodeRecord(const json::Json&, std::type_identity<T>);
template <class T>
concept StorableRecord = requires(const T& value, const json::Json& j) {
    { encodeRecord(value) } -> std::same_as<json::Json>;
    { decodeRecord(j, std::type_identity<T>{}) } -> std::same_as<T>;
};

/// The key-value store every repository writes through. Values are whole JSON records.
/// Thread contract: any thread (the main thread and a sync run's); each operation is atomic
/// and blocks only on the store itself.
///
/// Read-then-write steps on one record (a day of entries, the tracking state) take
/// `lockRecords()` so that the tick and a sync run never lose each other's update.
class KeyValueStorageProtocol : public RecordLocking {
  public:
    virtual ~KeyValueStorageProtocol() = default;

    // Raw operations, implemented by the concrete store.
    virtual std::optional<StoredValue> loadValue(std::string_view key) = 0;
    virtual void saveValue(std::string_view key, const StoredValue& value) = 0;
    virtual void remove(std::string_view key) = 0;
    /// Every key beginning with the prefix with its value, in no particular order.
    virtual std::vector<std::pair<std::string, StoredValue>> loadValues(
        std::string_view prefix) = 0;
    virtual void removeAll(std::string_view prefix) = 0;

    /// One change of a batch: the value to store under the key, or none to remove the key.
    struct Change {
        std::string key;
        std::optional<StoredValue> value;
    };
    /// Applies the changes in order as one write: after a crash either all of them are stored
    /// or none. This default applies them one by one, which only a store that cannot crash
    /// half-way (one in memory) may keep.
    virtual void applyChanges(const std::vector<Change>& changes) {
        for (const auto& change : changes) {
            if (change.value) {
                saveValue(change.key, *change.value);
            } else {
                remove(change.key);
            }
        }
    }

    // An index of marked keys kept beside the values, so that a scan for the few records that
    // hold something (day records with a running entry) reads those alone. The index errs
    // only one way: a key is unmarked only by a save that says so or by `unmarkIfUnchanged`,
    // and every other write under an indexed prefix (a plain save, another process, a version
    // without the index) leaves it marked. A store without an index keeps these defaults,
    // which count every key as marked: slower, never wrong.

    /// Keeps the index for the keys beginning with `prefix` from now on, across reopening; the
    /// keys already stored under it start marked. Nothing when it is kept already.
    virtual void indexKeys(std::string_view /*prefix*/) {}
    /// Stores the value and, in the same transaction, marks or unmarks its key. Under a prefix
    /// that is not indexed this is a plain save.
    virtual void saveIndexedValue(std::string_view key, const StoredValue& value, bool /*marked*/) {
        saveValue(key, value);
    }
    /// Every marked key beginning with the prefix with its value, from one read.
    virtual std::vector<std::pair<std::string, StoredValue>> loadMarkedValues(
        std::string_view prefix) {
        return loadValues(prefix);
    }
    /// Unmarks the key if it still holds exactly `value`, so that a write after the caller's
    /// read keeps its mark.
    virtual void unmarkIfUnchanged(std::string_view /*key*/, const StoredValue& /*value*/) {}

    // The change marks: a second index of the same kind, of the keys written since a reader
    // last took them in, so that it reads those alone. Every insert or update under a tracked
    // prefix marks its key, whoever writes it, except a change that says it only stores a copy
    // of what is elsewhere already; a removed key loses its mark. Only the reader unmarks, by
    // `forgetChangeIfUnchanged`. A store without them counts every key as changed.

    /// Tracks the changes of the keys beginning with `prefix` from now on, across reopening;
    /// the keys already stored start changed. Nothing when they are tracked already.
    virtual void trackChanges(std::string_view /*prefix*/) {}
    /// Every changed key beginning with the prefix with its value, from one read.
    virtual std::vector<std::pair<std::string, StoredValue>> loadChangedValues(
        std::string_view prefix) {
        return loadValues(prefix);
    }
    /// Unmarks the changed key if it still holds exactly `value`; true when it is unmarked now.
    virtual bool forgetChangeIfUnchanged(std::string_view /*key*/, const StoredValue& /*value*/) {
        return false;
    }

    /// One change of a batch with what it means to the two indexes.
    struct IndexedChange {
        std::string key;
        /// None removes the key.
        std::optional<StoredValue> value;
        /// False unmarks the key in the index of marked keys.
        bool marked = true;
        /// False: the value only copies one held elsewhere, so the key's change mark stays as
        /// it was, set or not.
        bool changed = true;
    };
    /// As `applyChanges`, one write that lands whole or not at all, keeping the indexes as
    /// each change says. This default keeps them on the safe side: every key written marked.
    virtual void applyIndexedChanges(const std::vector<IndexedChange>& changes) {
        std::vector<Change> plain;
        plain.reserve(changes.size());
        for (const auto& change : changes) {
            plain.push_back(Change{change.key, change.value});
        }
        applyChanges(plain);
    }

    /// Every data value beginning with the prefix whose bytes contain `text`, with its key:
    /// the few records that name something, without decoding the others.
    virtual std::vector<std::pair<std::string, StoredValue>> loadValuesContaining(
        std::string_view prefix, std::string_view text) {
        auto values = loadValues(prefix);
        std::erase_if(values, [&](const auto& entry) {
            return entry.second.kind != StoredValue::Kind::data ||
                   entry.second.bytes.find(text) == std::string::npos;
        });
        return values;
    }

    /// The decoded record under the key, or none when the key holds no data.
    template <StorableRecord T>
    std::optional<T> load(std::string_view key) {
        auto value = loadValue(key);
        if (!value || value->kind != StoredValue::Kind::data) {
            return std::nullopt;
        }
        return decode<T>(value->bytes);
    }

    /// Encodes the record and stores it under the key, replacing what was there.
    template <StorableRecord T>
    void save(const T& record, std::string_view key) {
        std::string bytes;
        try {
            bytes = encodeRecord(record).dump();
        } catch (const std::exception&) {
            throw StorageError::encodingFailed();
        }
        saveValue(key, StoredValue{StoredValue::Kind::data, std::move(bytes)});
    }

    template <StorableRecord T>
    static T decode(const std::string& bytes) {
        try {
            return decodeRecord(json::Json::parse(bytes), std::type_identity<T>{});
        } catch (const std::exception&) {
            throw StorageError::decodingFailed();
        }
    }
};

}  // namespace quorvel
