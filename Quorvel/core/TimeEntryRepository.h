#pragma once

#include <memory>
#include <string>

#include "Calendar.h"
#include "KeyValueStorageProtocol.h"
#include "TimeEntryRepositoryProtocol.h"

namespace quorvel {

inline constexpr std::string_view kTimeEntriesKeyPrefix = "com.quorvel.timeEntries.";

/// Day records keyed by the Europe/Berlin date of the day, whatever the entry's workspace.
class TimeEntryRepository final : public TimeEntryRepositoryProtocol {
public:
    explicit TimeEntryRepository(std::shared_ptr<KeyValueStorageProtocol> storage);

    std::vector<TimeEntry> entries(Date day) override;
    std::vector<TimeEntry> entriesIncludingDeleted(Date day) override;
    std::optional<TimeEntry> entry(const Uuid& id, Date day) override;
    void save(const TimeEntry& entry) override;
    void remove(const Uuid& id, Date day) override;
    std::vector<TimeEntry> allEntries() override;
    std::vector<TimeEntry> allEntriesIncludingDeleted() override;
    void purgeDeleted(Date olderThan) override;
    void removeAll() override;

    /// "com.quorvel.timeEntries." followed by the day text of `day`.
    std::string key(Date day) const;

private:
    std::shared_ptr<KeyValueStorageProtocol> storage_;
    const Calendar& calendar_;
};

}  // namespace quorvel
