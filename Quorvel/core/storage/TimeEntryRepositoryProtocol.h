#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/model/TimeEntry.h"
#include "core/storage/KeyValueStorageProtocol.h"

namespace quorvel {

/// The entries without an end found by `runningEntries()`, and the day records it skipped.
struct RunningEntries {
    /// Not deleted and without an end, day by day in no fixed order, each day in stored order.
    std::vector<TimeEntry> entries;
    /// Keys of the day records that do not decode; left as they are.
    std::vector<std::string> undecodableKeys;
};

/// One day record as it was read: its key, its stored value and its entries, tombstones
/// included, in stored order.
struct StoredDay {
    std::string key;
    StoredValue value;
    std::vector<TimeEntry> entries;
};

/// One entry to store in place of another, for the batch writes of a sync run.
struct EntryReplacement {
    /// The copy the caller read, which must still be stored as it was; none for an entry that
    /// was not stored.
    std::optional<TimeEntry> expected;
    TimeEntry replacement;
    /// True when the replacement is the backend's copy; false for a change still to push.
    bool fromBackend = true;
};

/// Time entries, one stored record per calendar day. A day is given as any date within it.
/// Called from the main thread and from a sync run's thread; blocks only on the store.
class TimeEntryRepositoryProtocol {
  public:
    virtual ~TimeEntryRepositoryProtocol() = default;
    virtual std::vector<TimeEntry> entries(Date day) = 0;
    virtual std::vector<TimeEntry> entriesIncludingDeleted(Date day) = 0;
    virtual std::optional<TimeEntry> entry(const Uuid& id, Date day) = 0;
    virtual void save(const TimeEntry& entry) = 0;
    virtual void remove(const Uuid& id, Date day) = 0;
    virtual std::vector<TimeEntry> allEntries() = 0;
    virtual std::vector<TimeEntry> allEntriesIncludingDeleted() = 0;
    /// The running entries of every day without reading the days that hold none. Unlike the
    /// whole-history reads, a damaged day record does not fail it: it is skipped and named.
    virtual RunningEntries runningEntries() = 0;
    virtual void purgeDeleted(Date olderThan) = 0;
    virtual void removeAll() = 0;

    // What the sync reads and writes. A day record counts as changed from any write to it
    // until `settle` takes it in unchanged; writes of the backend's copies leave that as it was.

    /// Every day record; one that does not decode fails the whole read.
    virtual std::vector<StoredDay> allDays() = 0;
    /// The day records changed since they were last settled (all of them, the first time);
    /// one that does not decode fails the read.
    virtual std::vector<StoredDay> changedDays() = 0;
    /// The day records holding any of the entries, wherever they are stored.
    virtual std::vector<StoredDay> daysHolding(const std::vector<Uuid>& ids) = 0;
    /// The day stops counting as changed if it still holds what was read; true when it has.
    virtual bool settle(const StoredDay& day) = 0;
    /// Stores the replacements, each only where its expected copy is still stored as it was
    /// (an entry whose day moved leaves its old day record): one write of each day record
    /// touched, all in one transaction. Returns, for each, whether it was stored.
    virtual std::vector<bool> replaceEntries(const std::vector<EntryReplacement>& list) = 0;
};

}  // namespace quorvel
