#pragma once

#include <functional>
#include <optional>
#include <stop_token>

#include "core/concurrency/CurrentValueSubject.h"
#include "core/model/SyncStatus.h"
#include "core/ports/SyncRequesting.h"

namespace quorvel {

/// The sync engine as the app shell sees it.
///
/// Thread contract: `requestSync` and `subscribeStatus` from any thread and return at once;
/// statuses reach subscribers on the worker that runs the sync. `syncSerialized` and the two
/// flushes block until their turn in the pipeline and their network work are done: call them
/// on a worker, never on the main thread. A requested `stop` ends a wait for the pipeline.
class SyncEngineProtocol : public SyncRequesting {
  public:
    /// A new subscriber receives the current status first.
    [[nodiscard]] virtual Subscription subscribeStatus(
        std::function<void(const SyncStatus&)> receive) = 0;
    virtual SyncStatus status() const = 0;
    virtual void syncSerialized(std::stop_token stop = {}) = 0;
    virtual void flushForTermination(std::stop_token stop = {}) = 0;
    /// True: a last sync was tried and failed; false: it succeeded or none was needed; none:
    /// stopped while waiting for the pipeline, nothing done.
    virtual std::optional<bool> signOutFlushing(std::stop_token stop = {}) = 0;
    /// After the account was deleted on the backend: closes running entries, wipes the cloud
    /// copies of projects and workspaces but keeps the tracked time on this machine, never to
    /// be synced again (the next account to sign in does not get it), and ends the session,
    /// without syncing (the account is gone). Same result values as signOutFlushing.
    virtual std::optional<bool> accountDeletedFlushing(std::stop_token stop = {}) = 0;
};

}  // namespace quorvel
