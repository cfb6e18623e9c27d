#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "RestQuery.h"
#include "RowCoding.h"
#include "SupabaseClient.h"

namespace quorvel {

/// The backend caps a reply at 1000 rows; a full page means there may be more.
inline constexpr std::size_t kRestPageSize = 1000;

/// "updated_at" then "id": a stable order, so pages do not overlap while nothing changes.
inline constexpr const char* kRestPageOrder = "updated_at.asc.nullslast,id.asc.nullslast";

/// Every row of the query, page by page, until a page holds fewer than 1000 rows. The first
/// failing request or row ends it with that error; nothing partial is returned. Blocks on the
/// network; any worker thread.
template <class Row, class MakeQuery, class Decode>
std::vector<Row> fetchAllPages(SupabaseClient& client, MakeQuery makeQuery, Decode decodeRow) {
    std::vector<Row> all;
    for (std::size_t offset = 0;; offset += kRestPageSize) {
        RestQuery query = makeQuery();
        query.order(kRestPageOrder).range(offset, kRestPageSize);
        const HttpResponse response = client.rest("GET", query);
        std::vector<Row> page = rows::decodeRows<Row>(response.body, decodeRow);
        const std::size_t count = page.size();
        all.insert(all.end(), std::make_move_iterator(page.begin()),
                   std::make_move_iterator(page.end()));
        if (count < kRestPageSize) {
            return all;
        }
    }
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

}  // namespace quorvel
