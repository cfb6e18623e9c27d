#pragma once

#include "core/model/SyncState.h"

namespace quorvel {

class SyncStateRepositoryProtocol {
  public:
    virtual ~SyncStateRepositoryProtocol() = default;
    /// The stored state, or the empty one when none is stored; throws decodingFailed.
    virtual SyncState load() = 0;
    /// Replaces the stored state; throws encodingFailed.
    virtual void save(const SyncState& state) = 0;
};

}  // namespace quorvel
