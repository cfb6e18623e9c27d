/*
 * Remembers, for one user and session at a time, what earlier syncs learned, so that a later one
 * can read only the changes. begin comes first and wipes the state when either differs; the record
 * methods then fill it, and the getters give none for what is not known. One mutex guards state_,
 * held per call, so a sequence of calls is not atomic.
 */
#include "cloud/SyncBaseline.h"

namespace quorvel {

void SyncBaseline::begin(const Uuid& userId, std::uint64_t session) {
    std::lock_guard lock(mutex_);
    if (state_.userId == userId && state_.session == session) {
        return;
    }
    state_ = State{};
    state_.userId = userId;
    state_.session = session;
}

std::optional<Date> SyncBaseline::deltaSince(Date now) const {
    std::lock_guard lock(mutex_);
    // None asks for a full read: nothing is recorded yet, the clock was set back behind the last
    // read, or the last full read is too old.
    if (!state_.readStart || !state_.fullReadAt || now < *state_.readStart ||
        secondsBetween(*state_.fullReadAt, now) > kFullReadIntervalSeconds) {
        return std::nullopt;
    }
    // Reaches back before the last read began, so changes made around that moment are read twice
    // rather than missed.
    return addSeconds(*state_.readStart, -kOverlapSeconds);
}

void SyncBaseline::recordRead(Date readStart, bool full) {
    std::lock_guard lock(mutex_);
    state_.readStart = readStart;
    // A delta read leaves fullReadAt alone, so a full read falls due however often deltas run.
    if (full) {
        state_.fullReadAt = readStart;
    }
}

std::optional<Uuid> SyncBaseline::movedInto() const {
    std::lock_guard lock(mutex_);
    return state_.movedInto;
}

void SyncBaseline::recordMove(const Uuid& personalWorkspaceId) {
    std::lock_guard lock(mutex_);
    state_.movedInto = personalWorkspaceId;
}

// Outer none means the tombstones were never surveyed; inner none means they were and there are
// none.
std::optional<std::optional<Date>> SyncBaseline::earliestTombstone() const {
    std::lock_guard lock(mutex_);
    return state_.earliestTombstone;
}

void SyncBaseline::recordAllTombstones(std::optional<Date> earliest) {
    std::lock_guard lock(mutex_);
    state_.earliestTombstone = earliest;
}

void SyncBaseline::recordTombstone(Date deletedAt) {
    std::lock_guard lock(mutex_);
    // Ignored before a survey, since one tombstone says nothing about the others. After it the
    // date only moves back: with 5 May held, 3 May replaces it and 7 May does not.
    if (state_.earliestTombstone &&
        (!*state_.earliestTombstone || deletedAt < **state_.earliestTombstone)) {
        *state_.earliestTombstone = deletedAt;
    }
}

std::optional<std::vector<TimeEntry>> SyncBaseline::settledDay(const Uuid& userId,
                                                               std::uint64_t session,
                                                               const std::string& key) const {
    std::lock_guard lock(mutex_);
    // begin may have switched accounts since the caller started, so the caller's own pair is
    // checked under the lock.
    if (state_.userId != userId || state_.session != session) {
        return std::nullopt;
    }
    auto found = state_.settledDays.find(key);
    if (found == state_.settledDays.end()) {
        return std::nullopt;
    }
    return found->second;
}

void SyncBaseline::recordSettledDay(const std::string& key, std::vector<TimeEntry> entries) {
    std::lock_guard lock(mutex_);
    state_.settledDays[key] = std::move(entries);
}

void SyncBaseline::forgetSettledDay(const std::string& key) {
    std::lock_guard lock(mutex_);
    state_.settledDays.erase(key);
}

std::optional<std::vector<Project>> SyncBaseline::settledProjects(const Uuid& userId,
                                                                  std::uint64_t session) const {
    std::lock_guard lock(mutex_);
    if (state_.userId != userId || state_.session != session) {
        return std::nullopt;
    }
    return state_.settledProjects;
}

void SyncBaseline::recordSettledProjects(std::vector<Project> projects) {
    std::lock_guard lock(mutex_);
    state_.settledProjects = std::move(projects);
}

}  // namespace quorvel
