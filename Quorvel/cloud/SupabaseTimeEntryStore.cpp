/*
 * Reads, upserts and deletes rows of the time_entries table through the shared client. The reads
 * hand fetchAllPages a function that builds the query and one that decodes a row; long id lists
 * are first cut into chunks. Reads and deletes filter by user and turn standard exceptions into
 * AppError through mapper_, while upsert leaves its failures to throwWriteFailure.
 */
#include "cloud/SupabaseTimeEntryStore.h"

#include "cloud/IsoDate.h"
#include "cloud/RejectedWrite.h"
#include "cloud/RestPaging.h"

namespace quorvel {

namespace {
constexpr const char* kTimeEntriesTable = "time_entries";
}

std::vector<TimeEntryRemoteDTO> SupabaseTimeEntryStore::fetchAll(const Uuid& userId) {
    try {
        const std::string user = userId.uuidString();
        // The query function borrows `user`, which is still alive because the pages are read
        // before this call returns.
        return fetchAllPages<TimeEntryRemoteDTO>(
            *client_, [&] { return RestQuery(kTimeEntriesTable).select("*").eq("user_id", user); },
            [](const nlohmann::json& row) { return TimeEntryRemoteDTO::fromJson(row); });
    } catch (const std::exception& error) {
        throw mapper_.map(error);
    }
}

std::vector<TimeEntryRemoteDTO> SupabaseTimeEntryStore::fetchChangedSince(const Uuid& userId,
                                                                          Date since) {
    try {
        const std::string user = userId.uuidString();
        const std::string from = formatIsoDate(since);
        return fetchAllPages<TimeEntryRemoteDTO>(
            *client_,
            [&] {
                // The bound is inclusive: a row stamped exactly `since` is returned again rather
                // than missed, so a caller must cope with rows it already has.
                return RestQuery(kTimeEntriesTable)
                    .select("*")
                    .eq("user_id", user)
                    .gte("updated_at", from);
            },
            [](const nlohmann::json& row) { return TimeEntryRemoteDTO::fromJson(row); });
    } catch (const std::exception& error) {
        throw mapper_.map(error);
    }
}

std::vector<TimeEntryRemoteDTO> SupabaseTimeEntryStore::fetchByIds(const Uuid& userId,
                                                                   const std::vector<Uuid>& ids) {
    std::vector<TimeEntryRemoteDTO> rows;
    try {
        const std::string user = userId.uuidString();
        // 250 ids go out as chunks of 100, 100 and 50. An id without a matching row is simply
        // missing from the result, so the result can be shorter than `ids`.
        forEachIdChunk(ids, kDeleteChunkSize, [&](const std::vector<std::string>& chunk) {
            auto page = fetchAllPages<TimeEntryRemoteDTO>(
                *client_,
                [&] {
                    return RestQuery(kTimeEntriesTable)
                        .select("*")
                        .eq("user_id", user)
                        .in("id", chunk);
                },
                [](const nlohmann::json& row) { return TimeEntryRemoteDTO::fromJson(row); });
            rows.insert(rows.end(), std::make_move_iterator(page.begin()),
                        std::make_move_iterator(page.end()));
        });
    } catch (const std::exception& error) {
        // A failure in a later chunk discards the rows already gathered; the caller gets all
        // chunks or an exception.
        throw mapper_.map(error);
    }
    return rows;
}

void SupabaseTimeEntryStore::upsert(const std::vector<TimeEntryRemoteDTO>& rows) {
    if (rows.empty()) {
        return;
    }
    try {
        const nlohmann::json body = rowsJson(rows);
        // No conflict column is named, so PostgREST merges on the primary key.
        // return=representation makes the reply list the written rows, which the echo check below
        // needs.
        const HttpResponse reply =
            client_->rest("POST", RestQuery(kTimeEntriesTable).columns(columnNames(body)),
                          body.dump(), "resolution=merge-duplicates,return=representation");
        std::vector<Uuid> ids;
        ids.reserve(rows.size());
        for (const auto& row : rows) {
            ids.push_back(row.id);
        }
        // Each written row comes back; one that does not was not written.
        if (!echoesRows(reply.body, ids)) {
            throw RejectedWriteError(AppError(AppError::Case::unauthorized));
        }
    } catch (const std::exception& error) {
        throwWriteFailure(mapper_, error);
    }
}

void SupabaseTimeEntryStore::deleteRows(const std::vector<Uuid>& ids, const Uuid& userId) {
    try {
        forEachIdChunk(ids, kDeleteChunkSize, [&](const std::vector<std::string>& chunk) {
            // The reply is not examined, so an id that is already gone or belongs to another user
            // is no error. Chunks deleted before a failure stay deleted, and sending the whole
            // list again does no harm.
            client_->rest(
                "DELETE",
                RestQuery(kTimeEntriesTable).eq("user_id", userId.uuidString()).in("id", chunk),
                std::nullopt, "return=representation");
        });
    } catch (const std::exception& error) {
        throw mapper_.map(error);
    }
}

}  // namespace quorvel
