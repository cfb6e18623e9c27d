#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TimeEntry.h"

namespace quorvel {

/// The entries without an end found by `runningEntries()`, and the day records it skipped.
struct RunningEntries {
    /// Not deleted and without an end, day by day in no fixed order, each day in stored order.
    std::vector<TimeEntry> entries;
    /// Keys of the day records that do not decode; left as they are.
    std::vector<std::string> undecodableKeys;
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
};

}  // namespace quorvel
