#pragma once

#include <optional>

#include "core/model/CloudDataOwner.h"

namespace quorvel {

/// What handing the local cloud data over to an account did.
enum class CloudDataHandover {
    /// The account owned it already.
    unchanged,
    /// No account owned it (never signed in, or a store from before owners were recorded):
    /// it is the account's now, as it is.
    adopted,
    /// Another account owned it: that account's records were set aside, and what had been
    /// set aside for this account came back.
    switched,
};

/// The record of which account owns the local cloud data, and the setting aside of one
/// account's records while another is signed in.
/// Thread contract: any thread; the caller holds the record lock around a read and the
/// handover that depends on it, so that no tick writes between them.
class CloudDataOwnerRepositoryProtocol {
  public:
    virtual ~CloudDataOwnerRepositoryProtocol() = default;
    /// The stored owner; none when no account owns the data yet. Throws decodingFailed.
    virtual std::optional<CloudDataOwner> load() = 0;
    /// Makes `userId` the owner, in one write that lands whole or not at all. Throws
    /// StorageError and then changes nothing.
    virtual CloudDataHandover handOver(const Uuid& userId) = 0;
    /// Records that `userId`'s account was deleted, when it owns the data or no account does.
    virtual void markAccountDeleted(const Uuid& userId) = 0;
};

}  // namespace quorvel
