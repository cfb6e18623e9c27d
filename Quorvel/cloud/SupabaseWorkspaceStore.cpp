/*
 * Reads the workspaces table with a single GET, decodes the reply's rows into DTOs, and turns a
 * standard exception from either step into an AppError.
 */
#include "cloud/SupabaseWorkspaceStore.h"

#include "cloud/RestPaging.h"

namespace quorvel {

std::vector<WorkspaceRemoteDTO> SupabaseWorkspaceStore::fetchAll() {
    try {
        const HttpResponse response = client_->rest("GET", RestQuery("workspaces").select("*"));
        return rows::decodeRows<WorkspaceRemoteDTO>(response.body, [](const nlohmann::json& row) {
            return WorkspaceRemoteDTO::fromJson(row);
        });
    } catch (const std::exception& error) {
        throw mapper_.map(error);
    }
}

}  // namespace quorvel
