#pragma once

#include <memory>

#include "cloud/RemoteStores.h"
#include "cloud/SupabaseClient.h"
#include "cloud/SupabaseErrorMapper.h"

namespace quorvel {

/// "time_entries" over the REST interface. No mutable state; see RemoteTimeEntryStoreProtocol.
class SupabaseTimeEntryStore final : public RemoteTimeEntryStoreProtocol {
  public:
    /// Ids per delete or read by id: keeps the URL far below the servers' limits however many
    /// tombstones a purge finds.
    static constexpr std::size_t kDeleteChunkSize = 100;

    SupabaseTimeEntryStore(std::shared_ptr<SupabaseClient> client,
                           std::shared_ptr<AppLogging> logger)
        : client_(std::move(client)), logger_(std::move(logger)), mapper_(*logger_) {}

    std::vector<TimeEntryRemoteDTO> fetchAll(const Uuid& userId) override;
    /// Filtered by the backend: the pages start at `since` and walk on as `fetchAll`'s do.
    std::vector<TimeEntryRemoteDTO> fetchChangedSince(const Uuid& userId, Date since) override;
    /// At most 100 ids per request, as for deletes.
    std::vector<TimeEntryRemoteDTO> fetchByIds(const Uuid& userId,
                                               const std::vector<Uuid>& ids) override;
    /// One merging upsert of all rows; a reply that does not echo each of them fails as refused,
    /// `unauthorized`. An empty list sends nothing.
    void upsert(const std::vector<TimeEntryRemoteDTO>& rows) override;
    /// Deletes in chunks of at most 100 ids, in order; the first failure stops it. An empty list
    /// sends nothing.
    void deleteRows(const std::vector<Uuid>& ids, const Uuid& userId) override;

  private:
    std::shared_ptr<SupabaseClient> client_;
    std::shared_ptr<AppLogging> logger_;
    SupabaseErrorMapper mapper_;
};

}  // namespace quorvel
