#pragma once

#include "Database.h"

#include <httplib.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::testbackend {

/// A table the REST front serves, with the only column names it will put into SQL.
struct TableSpec {
    std::string name;
    std::vector<std::string> columns;
    std::string primaryKey;

    bool hasColumn(const std::string& column) const;
    /// Looks a table up by the name in the path; nothing for tables that are not served.
    static const TableSpec* find(const std::string& name);
};

/// A request the front refuses, with PostgREST's status and error body fields.
struct RestError {
    int status;
    std::string code;
    std::string message;
    std::optional<std::string> details;
    std::optional<std::string> hint;
};

/// The PostgREST query grammar the app uses, turned into SQL pieces over the alias `_t`: filters,
/// the logic trees "or=(…)" and "and=(…)" with nesting, order, limit and offset, columns and the
/// conflict target.
/// Identifiers come from the table's allow-list; every value becomes a numbered parameter.
/// Thread contract: a value built and used on one request thread.
class RestQuery {
  public:
    /// Throws RestError for an unknown column, operator or malformed item.
    RestQuery(const TableSpec& table, const httplib::Params& params);

    /// `_t."a", _t."b"` or `_t.*`.
    std::string selectList() const;
    /// "" or " WHERE ...".
    std::string whereClause() const;
    /// "" or " ORDER BY ...".
    std::string orderClause() const;
    std::optional<long long> limit() const { return limit_; }
    long long offset() const { return offset_; }
    /// The "columns" item: the listed names, or nothing when absent.
    const std::optional<std::vector<std::string>>& columns() const { return columns_; }
    /// The "on_conflict" item, or the primary key.
    const std::vector<std::string>& conflictTarget() const { return conflictTarget_; }

    /// Parameters used so far; appending more numbers them after these.
    std::vector<Param>& params() { return params_; }
    std::string addParam(std::string value);

  private:
    void parseFilter(const std::string& column, const std::string& expression);
    /// The SQL of one "op.value" condition on a column; inside a logic tree a scalar value may
    /// be double-quoted.
    std::string condition(const std::string& column, const std::string& expression, bool inTree);
    /// "(item,item,…)" from `pos`, items joined by `joiner`; `pos` ends after the ")".
    std::string logicGroup(const std::string& text, size_t& pos, const std::string& joiner);
    /// One item of a group: a nested "and(…)", "or(…)" (either with "not."), or a condition.
    std::string logicItem(const std::string& text, size_t& pos);
    std::string column(const std::string& name) const;

    const TableSpec& table_;
    std::vector<std::string> select_;
    std::vector<std::string> conditions_;
    std::vector<std::string> order_;
    std::optional<long long> limit_;
    long long offset_ = 0;
    std::optional<std::vector<std::string>> columns_;
    std::vector<std::string> conflictTarget_;
    std::vector<Param> params_;
};

/// Splits "a,b" at commas, dropping one pair of double quotes around each piece.
std::vector<std::string> splitQuotedList(const std::string& text);

}  // namespace quorvel::testbackend
