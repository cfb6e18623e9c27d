#include "cloud/SupabaseProjectStore.h"

#include "cloud/RejectedWrite.h"
#include "cloud/RestPaging.h"

namespace quorvel {

namespace {
constexpr const char* kProjectsTable = "projects";
}

std::vector<ProjectRemoteDTO> SupabaseProjectStore::fetchAll() {
    try {
        return fetchAllPages<ProjectRemoteDTO>(
            *client_, [] { return RestQuery(kProjectsTable).select("*"); },
            [](const nlohmann::json& row) { return ProjectRemoteDTO::fromJson(row); });
    } catch (const std::exception& error) {
        throw mapper_.map(error);
    }
}

void SupabaseProjectStore::upsert(const std::vector<ProjectRemoteDTO>& rows) {
    if (rows.empty()) {
        return;
    }
    try {
        const nlohmann::json body = rowsJson(rows);
        // Ignoring duplicates keeps the owner, the default flag and the workspace of a row the
        // backend already has; the updates below change only what the user may edit.
        client_->rest("POST", RestQuery(kProjectsTable).onConflict("id").columns(columnNames(body)),
                      body.dump(), "resolution=ignore-duplicates,return=representation");
        for (const auto& row : rows) {
            const HttpResponse reply =
                client_->rest("PATCH", RestQuery(kProjectsTable).eq("id", row.id.uuidString()),
                              row.editableFieldsJson().dump(), "return=representation");
            // An update that reaches no row (one the user may not change is invisible to it)
            // answers with an empty list: nothing was written.
            if (!echoesRows(reply.body, {row.id})) {
                throw RejectedWriteError(AppError(AppError::Case::unauthorized));
            }
        }
    } catch (const std::exception& error) {
        throwWriteFailure(mapper_, error);
    }
}

}  // namespace quorvel
