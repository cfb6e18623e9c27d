#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/model/Date.h"
#include "core/model/Project.h"
#include "core/model/TimeEntry.h"
#include "core/model/Uuid.h"

namespace quorvel {

/// What the runs of one engine have established about the signed-in account's records, so that
/// the next run reads only what changed: when the last complete read of the backend's time
/// entries began and when the last full one was, the personal workspace the default
/// workspace's entries were last moved into, and the earliest local tombstone; and, for telling
/// a keep-alive from a change that must go out, the project list and the day records of running
/// entries (and of entries still waiting to go out) as the last run left them. Kept in memory:
/// a new process, another account and every new session (an ended one, a wipe, a handover)
/// begin with a full read.
///
/// Thread contract: any thread; each call holds the one mutex briefly and calls nothing out.
class SyncBaseline {
  public:
    /// A full read at least this often (by this machine's clock): it sees what no delta read
    /// can, a row written on a clock more than `kOverlapSeconds` behind this one or a row
    /// removed from the backend.
    static constexpr double kFullReadIntervalSeconds = 86'400.0;
    /// How long before the start of the last complete read a delta read begins: it sees every
    /// row written since by a device whose clock is less than this behind this one's.
    static constexpr double kOverlapSeconds = 86'400.0;

    /// Starts a run of `userId` in session `session`: what is known of another account or an
    /// earlier session is forgotten.
    void begin(const Uuid& userId, std::uint64_t session);
    /// Where the run's read of the backend begins, when it started now; none when it must
    /// read everything (nothing known, the last full read is a day old, or this machine's
    /// clock went back).
    std::optional<Date> deltaSince(Date now) const;
    /// A complete read (full or not) that began at `readStart` was merged and pushed.
    void recordRead(Date readStart, bool full);

    /// The personal workspace the default workspace's entries were all moved into, if any.
    std::optional<Uuid> movedInto() const;
    void recordMove(const Uuid& personalWorkspaceId);

    /// Whether the earliest deletion time of the local tombstones is known, and it: none
    /// inside when there is no tombstone.
    std::optional<std::optional<Date>> earliestTombstone() const;
    /// From a read of every entry: replaces what was known.
    void recordAllTombstones(std::optional<Date> earliest);
    /// Of some entries only: lowers what is known.
    void recordTombstone(Date deletedAt);

    /// The entries of a day record holding a running entry or one still to push, as the last
    /// run left it; none when unknown.
    std::optional<std::vector<TimeEntry>> settledDay(const Uuid& userId, std::uint64_t session,
                                                     const std::string& key) const;
    void recordSettledDay(const std::string& key, std::vector<TimeEntry> entries);
    void forgetSettledDay(const std::string& key);

    /// The project list as the last run left it in step; none when unknown.
    std::optional<std::vector<Project>> settledProjects(const Uuid& userId,
                                                        std::uint64_t session) const;
    void recordSettledProjects(std::vector<Project> projects);

  private:
    struct State {
        std::optional<Uuid> userId;
        std::uint64_t session = 0;
        std::optional<Date> readStart;
        std::optional<Date> fullReadAt;
        std::optional<Uuid> movedInto;
        std::optional<std::optional<Date>> earliestTombstone;
        std::map<std::string, std::vector<TimeEntry>> settledDays;
        std::optional<std::vector<Project>> settledProjects;
    };

    mutable std::mutex mutex_;
    State state_;
};

}  // namespace quorvel
