/*
 * Keeps time entries as one JSON array per calendar day, under a key made of a prefix and the
 * day's text. Single edits read the day's list, change it and write it whole through store, under
 * the record lock. Two caches save work: the last day's key, and recently decoded days, which
 * count only while the stored bytes still match. Scans for running or changed days use the store's
 * marks where it can keep them, and otherwise read every day.
 */
#include "core/storage/TimeEntryRepository.h"

#include <algorithm>
#include <map>

#include "core/storage/TimeEntryDTO.h"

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

/// The entries as a read of their stored form gives them back.
std::vector<TimeEntry> asStored(std::vector<TimeEntry> entries) {
    // The remembered list must equal what decoding its bytes would give, or a cached read could
    // return other dates than a fresh one.
    for (auto& entry : entries) {
        entry.day = json::storedDate(entry.day);
        entry.startTime = json::storedDate(entry.startTime);
        entry.updatedAt = json::storedDate(entry.updatedAt);
        for (auto* date : {&entry.endTime, &entry.deletedAt}) {
            if (*date) {
                *date = json::storedDate(**date);
            }
        }
    }
    return entries;
}

// A running entry that was deleted does not count; runningEntries applies the same test when it
// decides whether a mark stays.
bool holdsRunningEntry(const std::vector<TimeEntry>& entries) {
    return std::any_of(entries.begin(), entries.end(), [](const TimeEntry& e) {
        return e.isRunning() && !e.deletedAt.has_value();
    });
}

}  // namespace

TimeEntryRepository::TimeEntryRepository(std::shared_ptr<KeyValueStorageProtocol> storage)
    : storage_(std::move(storage)), calendar_(defaultTimeZone()) {}

// Reuses the last key while the day lies between start, included, and nextStart, excluded. The
// mutex is not held during the calendar work, so two threads may compute the same key, which only
// costs time.
std::string TimeEntryRepository::key(Date day) const {
    {
        std::lock_guard lock(keyMutex_);
        if (lastKeyedDay_ && lastKeyedDay_->start <= day && day < lastKeyedDay_->nextStart) {
            return lastKeyedDay_->key;
        }
    }
    const Date start = calendar_.startOfDay(day);
    std::string dayKey = std::string(kTimeEntriesKeyPrefix) + calendar_.dayText(start);
    // Without a next day start there is no upper bound to test against, so the key is returned but
    // not kept.
    if (auto next = calendar_.nextDayStart(start)) {
        std::lock_guard lock(keyMutex_);
        lastKeyedDay_ = KeyedDay{start, *next, dayKey};
    }
    return dayKey;
}

void TimeEntryRepository::remember(DecodedDay day) {
    std::lock_guard lock(decodedMutex_);
    // Keeps one slot per key. Days are ordered by when they were last decoded or written; a cache
    // hit does not move them forward.
    std::erase_if(decodedDays_, [&](const DecodedDay& known) { return known.key == day.key; });
    decodedDays_.push_front(std::move(day));
    if (decodedDays_.size() > kRememberedDays) {
        decodedDays_.pop_back();
    }
}

std::vector<TimeEntry> TimeEntryRepository::entriesIncludingDeleted(Date day) {
    std::string dayKey = key(day);
    auto value = storage_->loadValue(dayKey);
    if (!value || value->kind != StoredValue::Kind::data) {
        return {};
    }
    {
        std::lock_guard lock(decodedMutex_);
        // The store is read every time and only the decoding is spared: a write from elsewhere
        // changes the bytes, so the old entries stop matching.
        for (const auto& known : decodedDays_) {
            if (known.key == dayKey && known.bytes == value->bytes) {
                return known.entries;
            }
        }
    }
    auto entries =
        toDomain(KeyValueStorageProtocol::decode<std::vector<TimeEntryDTO>>(value->bytes));
    remember(DecodedDay{std::move(dayKey), std::move(value->bytes), entries});
    return entries;
}

void TimeEntryRepository::store(const std::vector<TimeEntry>& list, Date day) {
    std::string dayKey = key(day);
    std::string bytes;
    try {
        bytes = encodeRecord(toDTOs(list)).dump();
    } catch (const std::exception&) {
        throw StorageError::encodingFailed();
    }
    // Saved before it is remembered, so a save that throws leaves the cache as it was. The bytes
    // are copied because remember still needs them.
    storage_->saveIndexedValue(dayKey, StoredValue{StoredValue::Kind::data, bytes},
                               holdsRunningEntry(list));
    remember(DecodedDay{std::move(dayKey), std::move(bytes), asStored(list)});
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

// Replaces the entry with the same id, even a deleted one, or appends it. Only the record of
// entry.day is searched; moving an entry between days is done in replaceEntries.
void TimeEntryRepository::save(const TimeEntry& entry) {
    auto lock = storage_->lockRecords();
    auto list = entriesIncludingDeleted(entry.day);
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const TimeEntry& e) { return e.id == entry.id; });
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
    std::vector<TimeEntry> all;
    for (const auto& [key, value] : storage_->loadValues(kTimeEntriesKeyPrefix)) {
        // Values that are not data are not records.
        if (value.kind != StoredValue::Kind::data) {
            continue;
        }
        // The first record that does not decode fails the whole read.
        auto day =
            toDomain(KeyValueStorageProtocol::decode<std::vector<TimeEntryDTO>>(value.bytes));
        all.insert(all.end(), std::make_move_iterator(day.begin()),
                   std::make_move_iterator(day.end()));
    }
    return all;
}

RunningEntries TimeEntryRepository::runningEntries() {
    // After a failure indexed_ stays false, so this call reads every day and the next one tries
    // again.
    if (!indexed_) {
        try {
            storage_->indexKeys(kTimeEntriesKeyPrefix);
            indexed_ = true;
        } catch (const StorageError&) {
            // A store that cannot start its index (read-only, say) is read whole instead.
        }
    }
    RunningEntries result;
    auto values = indexed_ ? storage_->loadMarkedValues(kTimeEntriesKeyPrefix)
                           : storage_->loadValues(kTimeEntriesKeyPrefix);
    for (const auto& [key, value] : values) {
        bool running = false;
        if (value.kind == StoredValue::Kind::data) {
            std::vector<TimeEntry> day;
            try {
                day = toDomain(
                    KeyValueStorageProtocol::decode<std::vector<TimeEntryDTO>>(value.bytes));
            } catch (const StorageError&) {
                // Left as it is, and marked, so that every scan still names it.
                result.undecodableKeys.push_back(key);
                continue;
            }
            for (auto& entry : day) {
                if (entry.isRunning() && !entry.deletedAt) {
                    result.entries.push_back(std::move(entry));
                    running = true;
                }
            }
        }
        // A day without a running entry loses its mark, so later scans can skip it. The value read
        // goes along so that the store can tell whether the day was rewritten meanwhile.
        if (!running) {
            try {
                // Written by a save that gave no mark, or its running entry was ended since.
                storage_->unmarkIfUnchanged(key, value);
            } catch (const StorageError&) {
                // Still marked: the next scan reads the day again, nothing worse.
            }
        }
    }
    return result;
}

std::vector<TimeEntry> TimeEntryRepository::allEntries() {
    return withoutDeleted(allEntriesIncludingDeleted());
}

// Strictly older: an entry deleted exactly at olderThan stays. The loop runs over its own decoded
// copy, so remove can rewrite days meanwhile, taking the lock again inside the one held here.
void TimeEntryRepository::purgeDeleted(Date olderThan) {
    auto lock = storage_->lockRecords();
    for (const auto& entry : allEntriesIncludingDeleted()) {
        if (entry.deletedAt && *entry.deletedAt < olderThan) {
            remove(entry.id, entry.day);
        }
    }
}

void TimeEntryRepository::removeAll() {
    storage_->removeAll(kTimeEntriesKeyPrefix);
}

namespace {

/// The data values among `values` as day records; the first that does not decode fails all.
std::vector<StoredDay> decodedDays(std::vector<std::pair<std::string, StoredValue>> values) {
    std::vector<StoredDay> days;
    days.reserve(values.size());
    for (auto& [key, value] : values) {
        if (value.kind != StoredValue::Kind::data) {
            continue;
        }
        auto entries =
            toDomain(KeyValueStorageProtocol::decode<std::vector<TimeEntryDTO>>(value.bytes));
        days.push_back(StoredDay{std::move(key), std::move(value), std::move(entries)});
    }
    return days;
}

}  // namespace

bool TimeEntryRepository::trackChanges() {
    if (!changesTracked_) {
        try {
            storage_->trackChanges(kTimeEntriesKeyPrefix);
            changesTracked_ = true;
        } catch (const StorageError&) {
            // A store that cannot start its marks (read-only, say) counts every day as changed.
        }
    }
    return changesTracked_;
}

std::vector<StoredDay> TimeEntryRepository::allDays() {
    // Started before the read, so that the days read can be settled after it.
    trackChanges();
    return decodedDays(storage_->loadValues(kTimeEntriesKeyPrefix));
}

// Without marks every day is returned, so a caller may get days that did not change.
std::vector<StoredDay> TimeEntryRepository::changedDays() {
    return decodedDays(trackChanges() ? storage_->loadChangedValues(kTimeEntriesKeyPrefix)
                                      : storage_->loadValues(kTimeEntriesKeyPrefix));
}

std::vector<StoredDay> TimeEntryRepository::daysHolding(const std::vector<Uuid>& ids) {
    std::vector<StoredDay> days;
    for (const Uuid& id : ids) {
        // Ids are stored as quoted upper-case text; a match that is not the entry's own id (a
        // project with the same id, which random ids never make) is dropped below.
        const std::string text = "\"" + id.uuidString() + "\"";
        for (auto& day : decodedDays(storage_->loadValuesContaining(kTimeEntriesKeyPrefix, text))) {
            const bool holds = std::any_of(day.entries.begin(), day.entries.end(),
                                           [&](const TimeEntry& e) { return e.id == id; });
            const bool known = std::any_of(days.begin(), days.end(),
                                           [&](const StoredDay& d) { return d.key == day.key; });
            // Two ids can lie in one day: the second search finds that day again, and its key
            // keeps it from being listed twice.
            if (holds && !known) {
                days.push_back(std::move(day));
            }
        }
    }
    return days;
}

// Gives the store the value the caller read, so that a day rewritten since is not counted as dealt
// with. False as well when marks cannot be kept.
bool TimeEntryRepository::settle(const StoredDay& day) {
    return trackChanges() && storage_->forgetChangeIfUnchanged(day.key, day.value);
}

// Applies the batch in memory first, then hands the touched days to the store in one call. Each
// day is loaded once and shared by the items, so a later item sees what earlier ones did. The
// result has one flag per item, in list order; false means the entry was no longer as expected and
// that item was skipped, while the others still go through.
std::vector<bool> TimeEntryRepository::replaceEntries(const std::vector<EntryReplacement>& list) {
    auto lock = storage_->lockRecords();
    struct Pending {
        std::vector<TimeEntry> entries;
        bool written = false;
        bool fromBackendOnly = true;
    };
    // Map nodes do not move when another day is inserted, so references returned by dayOf stay
    // valid.
    std::map<std::string, Pending> days;
    auto dayOf = [&](Date day) -> std::pair<const std::string, Pending>& {
        std::string dayKey = key(day);
        auto found = days.find(dayKey);
        if (found == days.end()) {
            found = days.emplace(dayKey, Pending{entriesIncludingDeleted(day)}).first;
        }
        return *found;
    };
    std::vector<bool> stored;
    stored.reserve(list.size());
    for (const auto& item : list) {
        const Uuid& id = item.replacement.id;
        auto sameId = [&](const TimeEntry& e) { return e.id == id; };
        if (item.expected) {
            auto& [fromKey, from] = dayOf(item.expected->day);
            auto it = std::find_if(from.entries.begin(), from.entries.end(), sameId);
            if (it == from.entries.end() || *it != *item.expected) {
                // Changed since the caller read it: left for the caller's next look.
                stored.push_back(false);
                continue;
            }
            // Keys are compared, not dates, because different times of one day share a record. An
            // entry moving from day 3 to day 4 leaves the first list here and joins the second
            // below, so both are written.
            if (fromKey != key(item.replacement.day)) {
                from.entries.erase(it);
                from.written = true;
                from.fromBackendOnly = from.fromBackendOnly && item.fromBackend;
            }
        }
        auto& [toKey, to] = dayOf(item.replacement.day);
        auto it = std::find_if(to.entries.begin(), to.entries.end(), sameId);
        if (it != to.entries.end()) {
            *it = item.replacement;
        } else {
            to.entries.push_back(item.replacement);
        }
        to.written = true;
        // One item from elsewhere than the backend makes the day count as changed: true && true,
        // then true && false, leaves false, and changed below becomes true.
        to.fromBackendOnly = to.fromBackendOnly && item.fromBackend;
        stored.push_back(true);
    }
    std::vector<KeyValueStorageProtocol::IndexedChange> changes;
    for (const auto& [dayKey, day] : days) {
        if (!day.written) {
            continue;
        }
        std::string bytes;
        try {
            // All days are encoded before any is written, so a failure here throws with nothing of
            // the batch stored.
            bytes = encodeRecord(toDTOs(day.entries)).dump();
        } catch (const std::exception&) {
            throw StorageError::encodingFailed();
        }
        changes.push_back({.key = dayKey,
                           .value = StoredValue{StoredValue::Kind::data, std::move(bytes)},
                           .marked = holdsRunningEntry(day.entries),
                           .changed = !day.fromBackendOnly});
    }
    // The decoded days are not refreshed here; where the bytes differ, the next read finds no
    // match and decodes afresh.
    if (!changes.empty()) {
        storage_->applyIndexedChanges(changes);
    }
    return stored;
}

}  // namespace quorvel
