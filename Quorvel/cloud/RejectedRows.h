#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_set>

#include "core/messages/AppError.h"
#include "core/model/Date.h"
#include "core/model/Uuid.h"

namespace quorvel {

/// The local copies the backend refused (RejectedWriteError), remembered across the runs of one
/// engine so that an unchanged copy is not sent again on every run: it waits until it changes
/// or until `kRetryAfterSeconds` have passed, since a refusal can end (a membership restored).
/// Kept per user, table and id; copies count as the same when their last change is the same
/// millisecond.
///
/// Thread contract: any thread; each call holds the one mutex briefly and calls nothing out.
class RejectedRows {
  public:
    enum class Table { projects, timeEntries };

    static constexpr double kRetryAfterSeconds = 900.0;

    /// Whether this copy was refused and its time to try again has not come. A clock that went
    /// back past the refusal makes it due.
    bool holdsBack(Table table, const Uuid& userId, const Uuid& id, Date updatedAt, Date now) const;
    void remember(Table table, const Uuid& userId, const Uuid& id, Date updatedAt,
                  const AppError& error, Date now);
    void forget(Table table, const Uuid& userId, const Uuid& id);
    /// Forgets the user's refusals in the table except those of the ids still waiting to go out.
    void keepOnly(Table table, const Uuid& userId, const std::unordered_set<Uuid>& waiting);
    /// The refusal remembered last for the user, if any.
    std::optional<AppError> latest(const Uuid& userId) const;

  private:
    using Key = std::tuple<Table, Uuid, Uuid>;
    struct Refusal {
        std::int64_t updatedAtMs;
        AppError error;
        Date at;
        std::uint64_t order;
    };

    mutable std::mutex mutex_;
    std::map<Key, Refusal> refusals_;
    std::uint64_t nextOrder_ = 0;
};

}  // namespace quorvel
