#pragma once

#include "core/SyncRequesting.h"

namespace quorvel {

/// The sync requester of a local-only app: there is nothing to sync with.
class NoSyncRequester final : public SyncRequesting {
  public:
    void requestSync() override {}
};

}  // namespace quorvel
