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
    /// A day record as last decoded or written, with its bytes.
    struct DecodedDay {
        std::string bytes;
        std::vector<TimeEntry> entries;
    };

    /// Writes a day record and remembers its decoding.
    void store(const std::vector<TimeEntry>& list, Date day);

    std::shared_ptr<KeyValueStorageProtocol> storage_;
    const Calendar& calendar_;
    // Every read fetches its day records afresh from the store; only the decoding of a record
    // whose bytes did not change since it was last read or written is reused. The opening tick
    // would otherwise decode years of unchanged days, and every tick today's record twice.
    std::mutex decodedMutex_;
    std::unordered_map<std::string, DecodedDay> decodedDays_;
};

}  // namespace quorvel
