/*
 * Stores time entries as one JSON array per day and converts them through DTOs. Changes read the
 * whole day, alter the list and write it back under the store's record lock. A memo of decoded
 * days, guarded by its own mutex, saves repeated decoding; it is trusted only when its bytes equal
 * those just read, so the store stays the authority.
 */
#include "TimeEntryRepository.h"

#include <algorithm>

#include "TimeEntryDTO.h"

namespace quorvel {

namespace {

std::vector<TimeEntry> toDomain(const std::vector<TimeEntryDTO>& dtos) {
    std::vector<TimeEntry> entries;
    entries.reserve(dtos.size());
    for (const auto& dto : dtos) {
        entries.push_back(dto.toDomain());
    }
    return entries;
}

std::vector<TimeEntryDTO> toDTOs(const std::vector<TimeEntry>& entries) {
    std::vector<TimeEntryDTO> dtos;
    dtos.reserve(entries.size());
    for (const auto& entry : entries) {
        dtos.push_back(TimeEntryDTO::from(entry));
    }
    return dtos;
}

std::vector<TimeEntry> withoutDeleted(std::vector<TimeEntry> entries) {
    std::erase_if(entries, [](const TimeEntry& e) { return e.deletedAt.has_value(); });
    return entries;
}

}  // namespace

TimeEntryRepository::TimeEntryRepository(std::shared_ptr<KeyValueStorageProtocol> storage)
    : storage_(std::move(storage)), calendar_(defaultTimeZone()) {}

std::string TimeEntryRepository::key(Date day) const {
    // Any time within a day leads to the same key, because the date is first taken back to the
    // start of its day.
    return std::string(kTimeEntriesKeyPrefix) + calendar_.dayText(calendar_.startOfDay(day));
}

std::vector<TimeEntry> TimeEntryRepository::entriesIncludingDeleted(Date day) {
    const std::string dayKey = key(day);
    auto value = storage_->loadValue(dayKey);
    // A day without a record, or with a value of another kind, reads as empty; a data record that
    // does not decode throws instead.
    if (!value || value->kind != StoredValue::Kind::data) {
        return {};
    }
    std::lock_guard lock(decodedMutex_);
    auto known = decodedDays_.find(dayKey);
    // Comparing the bytes also catches writes that bypassed this object, so the memo needs no
    // invalidation.
    if (known != decodedDays_.end() && known->second.bytes == value->bytes) {
        return known->second.entries;
    }
    auto entries =
        toDomain(KeyValueStorageProtocol::decode<std::vector<TimeEntryDTO>>(value->bytes));
    decodedDays_.insert_or_assign(dayKey, DecodedDay{std::move(value->bytes), entries});
    return entries;
}

void TimeEntryRepository::store(const std::vector<TimeEntry>& list, Date day) {
    const std::string dayKey = key(day);
    std::string bytes;
    try {
        // Encoding comes before any write, so a failure, such as text that is not valid UTF-8,
        // leaves the stored day untouched.
        bytes = encodeRecord(toDTOs(list)).dump();
    } catch (const std::exception&) {
        throw StorageError::encodingFailed();
    }
    storage_->saveValue(dayKey, StoredValue{StoredValue::Kind::data, bytes});
    // The memo is updated only after the store took the bytes; if saving throws, it keeps its
    // former content.
    std::lock_guard lock(decodedMutex_);
    decodedDays_.insert_or_assign(dayKey, DecodedDay{std::move(bytes), list});
}

std::vector<TimeEntry> TimeEntryRepository::entries(Date day) {
    return withoutDeleted(entriesIncludingDeleted(day));
}

std::optional<TimeEntry> TimeEntryRepository::entry(const Uuid& id, Date day) {
    for (auto& entry : entries(day)) {
        if (entry.id == id) {
            return entry;
        }
    }
    return std::nullopt;
}

void TimeEntryRepository::save(const TimeEntry& entry) {
    // The lock spans reading and writing. Without it, two writers could start from the same list
    // and the later one would drop the other's entry.
    auto lock = storage_->lockRecords();
    // Deleted entries must be in this list, since the whole record is rewritten and they would
    // otherwise be lost.
    auto list = entriesIncludingDeleted(entry.day);
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const TimeEntry& e) { return e.id == entry.id; });
    // A known id is replaced in place, so the order of the day is kept; a new one goes to the end.
    if (it != list.end()) {
        *it = entry;
    } else {
        list.push_back(entry);
    }
    store(list, entry.day);
}

void TimeEntryRepository::remove(const Uuid& id, Date day) {
    auto lock = storage_->lockRecords();
    auto list = entriesIncludingDeleted(day);
    std::erase_if(list, [&](const TimeEntry& e) { return e.id == id; });
    // Written back even when unchanged or empty: an empty day stays an empty array.
    store(list, day);
}

std::vector<TimeEntry> TimeEntryRepository::allEntriesIncludingDeleted() {
    auto values = storage_->loadValues(kTimeEntriesKeyPrefix);
    std::lock_guard lock(decodedMutex_);
    std::vector<std::pair<std::string, DecodedDay>> days;
    days.reserve(values.size());
    std::size_t count = 0;
    for (auto& [key, value] : values) {
        // Values that are not data are not records.
        if (value.kind != StoredValue::Kind::data) {
            continue;
        }
        DecodedDay day;
        auto known = decodedDays_.find(key);
        if (known != decodedDays_.end() && known->second.bytes == value.bytes) {
            // Moved to avoid copying the day; the slot left behind is discarded when the memo is
            // cleared, on success as on failure.
            day = std::move(known->second);
        } else {
            try {
                day.entries = toDomain(
                    KeyValueStorageProtocol::decode<std::vector<TimeEntryDTO>>(value.bytes));
            } catch (...) {
                // The first record that does not decode fails the whole read; days already
                // taken out of the memo are gone from it.
                decodedDays_.clear();
                throw;
            }
            day.bytes = std::move(value.bytes);
        }
        count += day.entries.size();
        days.emplace_back(std::move(key), std::move(day));
    }

    std::vector<TimeEntry> all;
    all.reserve(count);
    // Rebuilding the memo from this read also drops days that are no longer in the store.
    decodedDays_.clear();
    for (auto& [key, day] : days) {
        all.insert(all.end(), day.entries.begin(), day.entries.end());
        decodedDays_.emplace(std::move(key), std::move(day));
    }
    return all;
}

std::vector<TimeEntry> TimeEntryRepository::allEntries() {
    return withoutDeleted(allEntriesIncludingDeleted());
}

void TimeEntryRepository::purgeDeleted(Date olderThan) {
    auto lock = storage_->lockRecords();
    // The loop runs over its own copy, so remove may rewrite the days meanwhile. remove takes the
    // record lock again while it is held here, so that lock has to allow nesting on one thread.
    for (const auto& entry : allEntriesIncludingDeleted()) {
        // The bound is exclusive: an entry deleted exactly at `olderThan` stays.
        if (entry.deletedAt && *entry.deletedAt < olderThan) {
            remove(entry.id, entry.day);
        }
    }
}

void TimeEntryRepository::removeAll() {
    // The memo may keep its days: a read first needs a stored value, so they cannot bring removed
    // entries back.
    storage_->removeAll(kTimeEntriesKeyPrefix);
}

}  // namespace quorvel
