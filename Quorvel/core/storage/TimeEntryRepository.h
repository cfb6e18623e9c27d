#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "core/model/Calendar.h"
#include "core/storage/KeyValueStorageProtocol.h"
#include "core/storage/TimeEntryRepositoryProtocol.h"

namespace quorvel {

inline constexpr std::string_view kTimeEntriesKeyPrefix = "com.quorvel.timeEntries.";

/// Day records keyed by the Europe/Berlin date of the day, whatever the entry's workspace.
/// Every save keeps the store's index of the days that hold a running entry up to date in the
/// same transaction, so `runningEntries()` reads those days alone; the store's change marks
/// tell the sync which day records were written since it last settled them.
/// Thread contract: any thread; blocks on the store and on the record lock for read-then-write.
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
    RunningEntries runningEntries() override;
    void purgeDeleted(Date olderThan) override;
    void removeAll() override;
    std::vector<StoredDay> allDays() override;
    std::vector<StoredDay> changedDays() override;
    std::vector<StoredDay> daysHolding(const std::vector<Uuid>& ids) override;
    bool settle(const StoredDay& day) override;
    std::vector<bool> replaceEntries(const std::vector<EntryReplacement>& list) override;

    /// "com.quorvel.timeEntries." followed by the day text of `day`.
    std::string key(Date day) const;

  private:
    /// A day record as last decoded or written, with its bytes.
    struct DecodedDay {
        std::string key;
        std::string bytes;
        std::vector<TimeEntry> entries;
    };

    /// The day whose key was built last, so that the ticks of one day build it once.
    struct KeyedDay {
        Date start;
        Date nextStart;
        std::string key;
    };

    /// Starts the store's change marks once per repository; false when the store cannot.
    bool trackChanges();
    /// Writes a day record, marking it in the store's index when it holds a running entry.
    void store(const std::vector<TimeEntry>& list, Date day);
    void remember(DecodedDay day);

    std::shared_ptr<KeyValueStorageProtocol> storage_;
    const Calendar& calendar_;
    std::atomic<bool> indexed_ = false;
    std::atomic<bool> changesTracked_ = false;

    mutable std::mutex keyMutex_;
    mutable std::optional<KeyedDay> lastKeyedDay_;

    // Every read fetches its day record afresh from the store; only the decoding of a record
    // whose bytes did not change since it was last read or written is reused, for the few
    // days read last (today's record twice a tick, its neighbours around midnight). Bounded,
    // so memory stays flat however long the history grows.
    static constexpr std::size_t kRememberedDays = 4;
    std::mutex decodedMutex_;
    std::deque<DecodedDay> decodedDays_;
};

}  // namespace quorvel
