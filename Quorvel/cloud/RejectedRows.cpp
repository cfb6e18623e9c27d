/*
 * Remembers which rows were refused, with the error and the time, so that an unchanged row is not
 * sent again at once. Entries are kept per table, user and row id, and one mutex guards them and
 * the running order number. An entry whose wait is over is not removed by holdsBack, so latest can
 * still report it.
 */
#include "cloud/RejectedRows.h"

namespace quorvel {

bool RejectedRows::holdsBack(Table table, const Uuid& userId, const Uuid& id, Date updatedAt,
                             Date now) const {
    std::lock_guard lock(mutex_);
    const auto found = refusals_.find(Key{table, userId, id});
    // A row edited since the refusal has another updatedAt and is free to go at once. Both times
    // are compared in whole milliseconds.
    if (found == refusals_.end() ||
        found->second.updatedAtMs != nearestUnixMilliseconds(updatedAt)) {
        return false;
    }
    const double waited = secondsBetween(found->second.at, now);
    // A negative wait, as after the clock was set back, does not hold the row; otherwise it could
    // be stuck far longer than intended.
    return waited >= 0 && waited < kRetryAfterSeconds;
}

void RejectedRows::remember(Table table, const Uuid& userId, const Uuid& id, Date updatedAt,
                            const AppError& error, Date now) {
    std::lock_guard lock(mutex_);
    // A repeated refusal replaces the old one, restarting the wait and taking a new order number.
    refusals_.insert_or_assign(Key{table, userId, id},
                               Refusal{.updatedAtMs = nearestUnixMilliseconds(updatedAt),
                                       .error = error,
                                       .at = now,
                                       .order = nextOrder_++});
}

void RejectedRows::forget(Table table, const Uuid& userId, const Uuid& id) {
    std::lock_guard lock(mutex_);
    refusals_.erase(Key{table, userId, id});
}

void RejectedRows::keepOnly(Table table, const Uuid& userId,
                            const std::unordered_set<Uuid>& waiting) {
    std::lock_guard lock(mutex_);
    // Touches only this table and user; an empty `waiting` drops all their entries.
    std::erase_if(refusals_, [&](const auto& item) {
        const auto& [itemTable, itemUser, itemId] = item.first;
        return itemTable == table && itemUser == userId && !waiting.contains(itemId);
    });
}

std::optional<AppError> RejectedRows::latest(const Uuid& userId) const {
    std::lock_guard lock(mutex_);
    const Refusal* newest = nullptr;
    // Recency is judged by order number, not by time, so clock changes cannot alter which error is
    // newest.
    for (const auto& [key, refusal] : refusals_) {
        if (std::get<1>(key) == userId && (!newest || refusal.order > newest->order)) {
            newest = &refusal;
        }
    }
    return newest ? std::optional<AppError>(newest->error) : std::nullopt;
}

}  // namespace quorvel
