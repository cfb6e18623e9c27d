#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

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
    /// A day record as last decoded by a whole-history read, with the bytes it came from.
    struct DecodedDay {
        std::string bytes;
        std::vector<TimeEntry> entries;
    };

    std::shared_ptr<KeyValueStorageProtocol> storage_;
    const Calendar& calendar_;
    // Every whole-history read fetches every day record afresh; only the decoding of a record
    // whose bytes did not change since the last such read is reused. The opening tick would
    // otherwise decode years of unchanged days each time.
    std::mutex decodedMutex_;
    std::unordered_map<std::string, DecodedDay> decodedDays_;
};

}  // namespace quorvel
