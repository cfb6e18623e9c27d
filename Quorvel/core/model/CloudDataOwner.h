#pragma once

#include "core/model/Uuid.h"

namespace quorvel {

/// The account whose copies of cloud data (the time-entry day records, the project and
/// recent-project lists, the workspace list) this store holds.
/// Thread contract: a plain value; any thread.
struct CloudDataOwner {
    Uuid userId;
    /// The account was deleted on the backend: what it left here stays on this machine and
    /// is never synced again.
    bool accountDeleted = false;

    friend bool operator==(const CloudDataOwner&, const CloudDataOwner&) = default;
};

}  // namespace quorvel
