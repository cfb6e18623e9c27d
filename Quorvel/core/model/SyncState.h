#pragma once

#include <optional>

#include "core/model/Date.h"

namespace quorvel {

/// The stored record of the last successful sync.
struct SyncState {
    /// None before the first success.
    std::optional<Date> lastSuccessfulSyncAt;

    /// A sync that never succeeded.
    static SyncState empty() { return SyncState{}; }

    friend bool operator==(const SyncState&, const SyncState&) = default;
};

}  // namespace quorvel
