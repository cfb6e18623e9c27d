/*
 * Tracks which account the local cloud records belong to and swaps record sets when another
 * account takes over. handOver reads the stored owner, gathers every move as a list of changes
 * without writing, and ends with one applyChanges call, so a failure while reading or merging
 * leaves the store as it was. The helpers above it collect the live records and merge two copies
 * of one key; slotPrefix decides where an owner's records are parked. markAccountDeleted only
 * rewrites the owner record, which changes the slot a later handOver parks into.
 */
#include "core/storage/CloudDataOwnerRepository.h"

#include <algorithm>

#include "core/storage/ProjectDTO.h"
#include "core/storage/ProjectRepository.h"
#include "core/storage/TimeEntryDTO.h"
#include "core/storage/TimeEntryRepository.h"
#include "core/storage/WorkspaceRepository.h"

namespace quorvel {

namespace {

/// The stored form: {"userId": "<UUID>", "accountDeleted": false}.
struct CloudDataOwnerDTO {
    CloudDataOwner owner;
};

json::Json encodeRecord(const CloudDataOwnerDTO& dto) {
    return json::Json{{"userId", json::encodeUuid(dto.owner.userId)},
                      {"accountDeleted", dto.owner.accountDeleted}};
}

CloudDataOwnerDTO decodeRecord(const json::Json& object, std::type_identity<CloudDataOwnerDTO>) {
    CloudDataOwnerDTO dto;
    dto.owner.userId = json::decodeUuid(json::required(object, "userId"));
    // A missing or null flag leaves the default of CloudDataOwner in place, while a missing userId
    // fails the whole record.
    if (const auto* deleted = json::optional(object, "accountDeleted")) {
        dto.owner.accountDeleted = json::decodeBool(*deleted);
    }
    return dto;
}

/// Every stored record that is a copy of cloud data, with its key.
std::vector<std::pair<std::string, StoredValue>> cloudRecords(KeyValueStorageProtocol& storage) {
    auto records = storage.loadValues(kTimeEntriesKeyPrefix);
    for (const std::string_view key : {kProjectsKey, kRecentProjectIdsKey, kWorkspacesKey}) {
        if (auto value = storage.loadValue(key)) {
            records.emplace_back(std::string(key), std::move(*value));
        }
    }
    return records;
}

// A record without a date never replaces one, any date beats a missing one, and equal dates keep
// the copy already there.
bool newer(const std::optional<Date>& candidate, const std::optional<Date>& than) {
    return candidate && (!than || *candidate > *than);
}

/// The union of two lists of records by id; of an id in both, the copy changed last.
template <class DTO>
std::vector<DTO> unionById(std::vector<DTO> kept, const std::vector<DTO>& incoming) {
    // Searching `kept` as it grows also folds together an id repeated within `incoming`. With A
    // changed at 5 and B kept, and A changed at 7 and C incoming, the result is A at 7, B, C.
    for (const DTO& record : incoming) {
        auto same = std::find_if(kept.begin(), kept.end(),
                                 [&](const DTO& known) { return known.id == record.id; });
        if (same == kept.end()) {
            kept.push_back(record);
        } else if (newer(record.updatedAt, same->updatedAt)) {
            *same = record;
        }
    }
    return kept;
}

// Encodes without storing, so that the value can join a batch of changes; errors reach the caller
// unconverted.
template <class T>
StoredValue encoded(const T& record) {
    return StoredValue{StoredValue::Kind::data, encodeRecord(record).dump()};
}

/// One record made of two stored under the same key: day records and projects keep every
/// id once, recent ids keep `kept`'s order with the others after it, and of two workspace
/// lists `kept` stays (the next sync reads them afresh anyway).
StoredValue merged(std::string_view key, const StoredValue& kept, const StoredValue& incoming) {
    // A value that is not data cannot be decoded, so the other side wins; if neither is data,
    // `kept` stays.
    if (incoming.kind != StoredValue::Kind::data) {
        return kept;
    }
    if (kept.kind != StoredValue::Kind::data) {
        return incoming;
    }
    using Storage = KeyValueStorageProtocol;
    if (key.starts_with(kTimeEntriesKeyPrefix)) {
        return encoded(unionById(Storage::decode<std::vector<TimeEntryDTO>>(kept.bytes),
                                 Storage::decode<std::vector<TimeEntryDTO>>(incoming.bytes)));
    }
    if (key == kProjectsKey) {
        return encoded(unionById(Storage::decode<std::vector<ProjectDTO>>(kept.bytes),
                                 Storage::decode<std::vector<ProjectDTO>>(incoming.bytes)));
    }
    if (key == kRecentProjectIdsKey) {
        auto ids = Storage::decode<std::vector<Uuid>>(kept.bytes);
        for (const Uuid& id : Storage::decode<std::vector<Uuid>>(incoming.bytes)) {
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
                ids.push_back(id);
            }
        }
        return encoded(ids);
    }
    return kept;
}

}  // namespace

std::string CloudDataOwnerRepository::slotPrefix(const CloudDataOwner& owner) {
    // The closing dot belongs to the prefix, so cutting the prefix off a parked key leaves exactly
    // the original key.
    return std::string(kParkedCloudDataPrefix) + (owner.accountDeleted ? "deleted-" : "") +
           owner.userId.uuidString() + ".";
}

std::optional<CloudDataOwner> CloudDataOwnerRepository::load() {
    auto dto = storage_->load<CloudDataOwnerDTO>(kCloudDataOwnerKey);
    return dto ? std::optional(dto->owner) : std::nullopt;
}

void CloudDataOwnerRepository::save(const CloudDataOwner& owner) {
    storage_->save(CloudDataOwnerDTO{owner}, kCloudDataOwnerKey);
}

CloudDataHandover CloudDataOwnerRepository::handOver(const Uuid& userId) {
    const std::optional<CloudDataOwner> owner = load();
    const CloudDataOwner next{.userId = userId, .accountDeleted = false};
    if (owner == next) {
        return CloudDataHandover::unchanged;
    }
    std::vector<KeyValueStorageProtocol::Change> changes;
    try {
        if (owner) {
            const std::string slot = slotPrefix(*owner);
            // This only queues the moves: the live records are still in the store while the loops
            // run, and the changes take effect together at the end.
            for (auto& [key, value] : cloudRecords(*storage_)) {
                std::string parkedKey = slot + key;
                auto already = storage_->loadValue(parkedKey);
                changes.push_back({std::move(parkedKey),
                                   already ? merged(key, *already, value) : std::move(value)});
                changes.push_back({key, std::nullopt});
            }
        }
        // The restored records must be queued after the removals above: changes apply in order, so
        // a key that both accounts use is first removed and then written with the new owner's
        // value. The other way round, the removal would delete what was just restored.
        const std::string slot = slotPrefix(next);
        for (auto& [parkedKey, value] : storage_->loadValues(slot)) {
            const std::string key = parkedKey.substr(slot.size());
            // Another owner's records are all on their way out; unowned ones stay and meet
            // what comes back.
            auto live = owner ? std::nullopt : storage_->loadValue(key);
            changes.push_back({key, live ? merged(key, *live, value) : value});
            changes.push_back({parkedKey, std::nullopt});
        }
        // The owner record goes into the same batch, so that it can never name one account while
        // the records are another's.
        changes.push_back({std::string(kCloudDataOwnerKey), encoded(CloudDataOwnerDTO{next})});
    } catch (const StorageError&) {
        throw;
    } catch (const std::exception&) {
        // Merging encodes outside the store's own save, so what the JSON library throws, on
        // invalid UTF-8 for example, is turned into a StorageError here.
        throw StorageError::encodingFailed();
    }
    storage_->applyChanges(changes);
    return owner ? CloudDataHandover::switched : CloudDataHandover::adopted;
}

void CloudDataOwnerRepository::markAccountDeleted(const Uuid& userId) {
    const std::optional<CloudDataOwner> owner = load();
    // Data owned by a different account is left alone. The flag sends the records to the deleted
    // slot at a later switch, and handOver never restores from there because `next` always has
    // accountDeleted false.
    if (!owner || owner->userId == userId) {
        save(CloudDataOwner{.userId = userId, .accountDeleted = true});
    }
}

}  // namespace quorvel
