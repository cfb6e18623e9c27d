#pragma once

#include <memory>

#include "cloud/RemoteStores.h"
#include "cloud/SupabaseClient.h"
#include "cloud/SupabaseErrorMapper.h"

namespace quorvel {

/// "projects" over the REST interface. No mutable state; see RemoteProjectStoreProtocol.
class SupabaseProjectStore final : public RemoteProjectStoreProtocol {
  public:
    SupabaseProjectStore(std::shared_ptr<SupabaseClient> client, std::shared_ptr<AppLogging> logger)
        : client_(std::move(client)), logger_(std::move(logger)), mapper_(*logger_) {}

    std::vector<ProjectRemoteDTO> fetchAll() override;
    /// One insert that ignores existing ids, then one update per row in order; the first failure
    /// stops it (updates already sent stay). An update answered without its row (row-level
    /// security hides it) fails as refused, `unauthorized`. An empty list sends nothing.
    void upsert(const std::vector<ProjectRemoteDTO>& rows) override;

  private:
    std::shared_ptr<SupabaseClient> client_;
    std::shared_ptr<AppLogging> logger_;
    SupabaseErrorMapper mapper_;
};

}  // namespace quorvel
