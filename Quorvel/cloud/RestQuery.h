#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

/// One PostgREST request's table and query items, built by name; `queryString` percent-encodes
/// every name and value. Plain value; any thread.
class RestQuery {
  public:
    explicit RestQuery(std::string table) : table_(std::move(table)) {}

    RestQuery& select(std::string columns);
    /// `column=eq.<value>`.
    RestQuery& eq(std::string_view column, std::string_view value);
    /// `column=gte.<value>`.
    RestQuery& gte(std::string_view column, std::string_view value);
    /// `column=in.(<v1>,<v2>,…)`; values holding a reserved character are double-quoted.
    RestQuery& in(std::string_view column, const std::vector<std::string>& values);
    /// `or=(<c1>,<c2>,…)`: rows meeting any of the conditions, each written in the filter
    /// grammar ("updated_at.gt.<value>", "and(…)"), with values passed through `filterValue`.
    RestQuery& anyOf(const std::vector<std::string>& conditions);
    /// `order=<terms>`, for example "updated_at.asc.nullslast,id.asc.nullslast".
    RestQuery& order(std::string terms);
    /// Rows `offset` to `offset + limit - 1`.
    RestQuery& range(std::size_t offset, std::size_t limit);
    /// At most `count` rows.
    RestQuery& limit(std::size_t count);
    RestQuery& onConflict(std::string columns);
    /// `columns="a","b",…`, sorted.
    RestQuery& columns(const std::set<std::string>& names);

    /// A value as a filter list or condition carries it: double-quoted, with `"` and `\`
    /// escaped, when it holds a character the grammar reserves (`,` `.` `:` `(` `)` `"` `\`
    /// or a space); as it is otherwise.
    static std::string filterValue(std::string_view value);

    const std::string& table() const { return table_; }
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
    /// "a=b&c=d", encoded; empty when there are no items.
    std::string queryString() const;

  private:
    std::string table_;
    std::vector<std::pair<std::string, std::string>> items_;
};

}  // namespace quorvel
