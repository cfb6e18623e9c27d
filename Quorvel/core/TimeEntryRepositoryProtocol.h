#pragma once

#include <optional>
#include <vector>

#include "TimeEntry.h"

namespace quorvel {

/// Time entries, one stored record per calendar day. A day is given as any date within it.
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
    virtual void purgeDeleted(Date olderThan) = 0;
    virtual void removeAll() = 0;
};

}  // namespace quorvel
