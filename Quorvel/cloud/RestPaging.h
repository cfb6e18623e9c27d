#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cloud/RestQuery.h"
#include "cloud/RowCoding.h"
#include "cloud/SupabaseClient.h"

namespace quorvel {

/// The backend caps a reply at 1000 rows; a full page means there may be more.
inline constexpr std::size_t kRestPageSize = 1000;

/// "updated_at" then "id": a stable order on a unique key, which the pages walk through.
inline constexpr const char* kRestPageOrder = "updated_at.asc.nullslast,id.asc.nullslast";

/// The filter for the rows after the one with this "updated_at" and "id" in the page order:
/// `or=(updated_at.gt.<t>,and(updated_at.eq.<t>,id.gt.<id>))`, with both values as the backend
/// wrote them, so the comparison is exact.
inline RestQuery& afterRow(RestQuery& query, const std::string& updatedAt, const std::string& id) {
    const std::string stamp = RestQuery::filterValue(updatedAt);
    return query.anyOf({"updated_at.gt." + stamp, "and(updated_at.eq." + stamp + ",id.gt." +
                                                      RestQuery::filterValue(id) + ")"});
}

/// Every row of the query, page by page, until a page holds fewer than 1000 rows. Each page
/// after the first starts after the last row of the one before (by last change, then id), so
/// rows that other devices change, add or delete meanwhile never make it skip one; a row
/// changed between two pages can come twice, and the newer copy (the later one on a tie) is
/// kept in the place of the first. The first failing request or row ends it with that error;
/// nothing partial is returned. Blocks on the network; any worker thread.
template <class Row, class MakeQuery, class Decode>
std::vector<Row> fetchAllPages(SupabaseClient& client, MakeQuery makeQuery, Decode decodeRow) {
    std::vector<Row> all;
    std::unordered_map<Uuid, std::size_t> placeOf;
    std::optional<std::pair<std::string, std::string>> after;
    for (;;) {
        RestQuery query = makeQuery();
        if (after) {
            afterRow(query, after->first, after->second);
        }
        query.order(kRestPageOrder).limit(kRestPageSize);
        const HttpResponse response = client.rest("GET", query);
        const nlohmann::json page = nlohmann::json::parse(response.body, nullptr, false);
        if (!page.is_array()) {
            throw DecodingError("reply is not a JSON array");
        }
        for (const auto& element : page) {
            Row row = decodeRow(element);
            const auto [place, added] = placeOf.emplace(row.id, all.size());
            if (added) {
                all.push_back(std::move(row));
            } else if (row.updatedAt >= all[place->second].updatedAt) {
                all[place->second] = std::move(row);
            }
        }
        if (page.size() < kRestPageSize) {
            return all;
        }
        std::pair<std::string, std::string> last{rows::textColumn(page.back(), "updated_at"),
                                                 rows::textColumn(page.back(), "id")};
        if (after && last == *after) {
            // A full page that ends where the one before ended: the filter was not applied.
            throw DecodingError("page did not advance");
        }
        after = std::move(last);
    }
}

/// Hands the ids' texts to `visit` in runs of at most `chunkSize`, in order, for one request
/// each: a filter that lists ids ("id=in.(…)") stays far below the servers' URL limits. An
/// empty list visits nothing; an exception from `visit` ends it.
template <class Visit>
void forEachIdChunk(const std::vector<Uuid>& ids, std::size_t chunkSize, Visit visit) {
    for (std::size_t start = 0; start < ids.size(); start += chunkSize) {
        const std::size_t end = std::min(ids.size(), start + chunkSize);
        std::vector<std::string> chunk;
        chunk.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) {
            chunk.push_back(ids[i].uuidString());
        }
        visit(chunk);
    }
}

/// The rows as the JSON array a batch write sends.
template <class Row>
nlohmann::json rowsJson(const std::vector<Row>& rows) {
    nlohmann::json body = nlohmann::json::array();
    for (const auto& row : rows) {
        body.push_back(row.toJson());
    }
    return body;
}

/// The union of the rows' keys, for the "columns" item of a batch write.
inline std::set<std::string> columnNames(const nlohmann::json& rowsArray) {
    std::set<std::string> names;
    for (const auto& row : rowsArray) {
        for (const auto& [key, value] : row.items()) {
            names.insert(key);
        }
    }
    return names;
}

/// Whether a write's reply (a representation: the JSON array of the rows written) holds a row
/// with each of the ids. Throws DecodingError when the reply is no such array.
inline bool echoesRows(const std::string& body, const std::vector<Uuid>& ids) {
    const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    if (!reply.is_array()) {
        throw DecodingError("reply is not a JSON array");
    }
    std::unordered_set<Uuid> written;
    for (const auto& row : reply) {
        written.insert(rows::uuidColumn(row, "id"));
    }
    return std::all_of(ids.begin(), ids.end(),
                       [&](const Uuid& id) { return written.contains(id); });
}

}  // namespace quorvel
