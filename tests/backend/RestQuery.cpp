/*
 * Translates the query parameters of a REST request into SQL fragments for one known table. The
 * constructor does all the parsing and stores finished fragments, which the clause methods later
 * only join. Column names enter the SQL text only after they are found in the table's list, while
 * compared values become numbered parameters. Filters and logic trees meet in the same condition
 * builder, so both accept the same operators. Input that cannot be translated is reported by
 * throwing a RestError with status 400.
 */
#include "RestQuery.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace quorvel::testbackend {

namespace {

// The only source of tables and columns a query may name. The list is built on first use and must
// stay unchanged afterwards, because TableSpec::find() hands out pointers into it. Column names
// are later put between double quotes without escaping, so none listed here may contain one.
const std::vector<TableSpec>& tables() {
    static const std::vector<TableSpec> all = {
        {.name = "projects",
         .columns = {"id", "user_id", "name", "color_hex", "is_default", "is_archived", "customer",
                     "notes", "updated_at", "workspace_id"},
         .primaryKey = "id"},
        {.name = "time_entries",
         .columns = {"id", "user_id", "project_id", "day", "start_time", "end_time", "source",
                     "note", "updated_at", "deleted_at", "workspace_id"},
         .primaryKey = "id"},
        {.name = "workspaces",
         .columns = {"id", "name", "workspace_type", "timezone", "created_at"},
         .primaryKey = "id"},
    };
    return all;
}

// Returns the error instead of throwing it, so each caller's `throw` shows where parsing stops.
RestError parseError(const std::string& what, const std::string& details) {
    return {.status = 400,
            .code = "PGRST100",
            .message = "\"failed to parse " + what + "\"",
            .details = details,
            .hint = std::nullopt};
}

std::optional<long long> parseCount(const std::string& text) {
    long long value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // All the text must be used up: "10x" stops early at "x" and is refused, as are an empty text,
    // a number too large for long long and a negative one.
    if (ec != std::errc() || ptr != end || value < 0) {
        return std::nullopt;
    }
    return value;
}

/// The items of "in.(a,"b,c")": commas split, double quotes keep commas and parentheses,
/// a backslash escapes the next character inside quotes.
std::optional<std::vector<std::string>> parseInList(const std::string& text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
        return std::nullopt;
    }
    std::vector<std::string> items;
    const std::string inner = text.substr(1, text.size() - 2);
    // "()" is a valid list of no items, unlike "("")", which holds one empty string.
    if (inner.empty()) {
        return items;
    }
    std::string current;
    bool quoted = false;
    for (size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (quoted) {
            if (c == '\\' && i + 1 < inner.size()) {
                current.push_back(inner[++i]);
            } else if (c == '"') {
                quoted = false;
            } else {
                current.push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            items.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // A quote that was never closed makes the whole list malformed.
    if (quoted) {
        return std::nullopt;
    }
    // The last item has no comma after it, so it is added here. "(a,)" therefore gives "a" and an
    // empty string.
    items.push_back(current);
    return items;
}

/// A value of a logic tree as written, without its double quotes and escapes when it has them.
std::string unquoted(const std::string& text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
        return text;
    }
    std::string value;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        // A backslash directly before the closing quote has nothing left to escape and is kept as
        // text. Elsewhere it gives way to the character after it, so "a\"b" in quotes becomes a"b.
        if (text[i] == '\\' && i + 2 < text.size()) {
            ++i;
        }
        value.push_back(text[i]);
    }
    return value;
}

}  // namespace

bool TableSpec::hasColumn(const std::string& column) const {
    return std::find(columns.begin(), columns.end(), column) != columns.end();
}

const TableSpec* TableSpec::find(const std::string& name) {
    for (const auto& table : tables()) {
        if (table.name == name) {
            return &table;
        }
    }
    return nullptr;
}

std::vector<std::string> splitQuotedList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    // The `<=` lets a trailing comma produce a last empty item: "id," gives "id" and "". An empty
    // text likewise gives one empty item, which then fails the callers' column checks.
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.size() >= 2 && item.front() == '"' && item.back() == '"') {
            item = item.substr(1, item.size() - 2);
        }
        items.push_back(item);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return items;
}

// Sorts each parameter by its key. The parameters form a multimap, so a key may come more than
// once: repeated filters add up as further conditions, while a repeated limit or offset overwrites
// the earlier one.
RestQuery::RestQuery(const TableSpec& table, const httplib::Params& params) : table_(table) {
    // Conflicts are matched on the primary key unless "on_conflict" replaces it below.
    conflictTarget_ = {table.primaryKey};
    for (const auto& [key, value] : params) {
        if (key == "select") {
            for (const auto& item : splitQuotedList(value)) {
                if (item == "*") {
                    // An empty select_ means all columns to selectList(), so "*" drops the names
                    // gathered so far and ignores the rest of this list.
                    select_.clear();
                    break;
                }
                select_.push_back(column(item));
            }
        } else if (key == "order") {
            for (const auto& item : splitQuotedList(value)) {
                std::vector<std::string> parts;
                size_t start = 0;
                // Splits "updated_at.desc.nullslast" at its dots; the clause becomes
                // _t."updated_at" DESC NULLS LAST.
                while (true) {
                    const auto dot = item.find('.', start);
                    parts.push_back(
                        item.substr(start, dot == std::string::npos ? dot : dot - start));
                    if (dot == std::string::npos) {
                        break;
                    }
                    start = dot + 1;
                }
                std::string clause = column(parts[0]);
                for (size_t i = 1; i < parts.size(); ++i) {
                    static const std::map<std::string, std::string> modifiers = {
                        {"asc", " ASC"},
                        {"desc", " DESC"},
                        {"nullsfirst", " NULLS FIRST"},
                        {"nullslast", " NULLS LAST"}};
                    const auto found = modifiers.find(parts[i]);
                    // At most two modifiers may follow the column. They are replaced from the
                    // fixed map, so no text of the request reaches the clause.
                    if (found == modifiers.end() || parts.size() > 3) {
                        throw parseError("order (" + value + ")",
                                         "unexpected \"" + parts[i] + "\"");
                    }
                    clause += found->second;
                }
                order_.push_back(clause);
            }
        } else if (key == "limit" || key == "offset") {
            const auto count = parseCount(value);
            if (!count) {
                throw parseError(key + " (" + value + ")", "expected a non-negative integer");
            }
            if (key == "limit") {
                limit_ = *count;
            } else {
                offset_ = *count;
            }
        } else if (key == "columns") {
            std::vector<std::string> listed;
            for (const auto& item : splitQuotedList(value)) {
                // Checked here instead of through column(), because this parameter reports an
                // unknown name with its own code and message.
                if (!table.hasColumn(item)) {
                    throw RestError{.status = 400,
                                    .code = "PGRST204",
                                    .message = "Could not find the '" + item + "' column of '" +
                                               table.name + "' in the schema cache",
                                    .details = std::nullopt,
                                    .hint = std::nullopt};
                }
                listed.push_back(item);
            }
            columns_ = listed;
        } else if (key == "on_conflict") {
            conflictTarget_.clear();
            for (const auto& item : splitQuotedList(value)) {
                // Called only for its check, which throws on an unknown name. The bare name is
                // stored, without the alias and quotes that column() adds.
                column(item);
                conflictTarget_.push_back(item);
            }
        } else if (key == "or" || key == "and" || key == "not.or" || key == "not.and") {
            size_t pos = 0;
            const bool negated = key.rfind("not.", 0) == 0;
            // ends_with covers the negated keys too: "or" and "not.or" both join with OR.
            std::string tree = logicGroup(value, pos, key.ends_with("or") ? " OR " : " AND ");
            // logicGroup() stops after its own closing parenthesis, so anything beyond it would
            // otherwise be ignored silently.
            if (pos != value.size()) {
                throw parseError("logic tree (" + value + ")", "unexpected text after \")\"");
            }
            // The tree comes back in parentheses, so NOT applies to all of it and not just to its
            // first condition.
            conditions_.push_back(negated ? "NOT " + tree : tree);
        } else {
            // Any other key is taken as a column name, so a misspelt parameter fails with "column
            // ... does not exist".
            parseFilter(key, value);
        }
    }
}

// Gives the quoted name under the alias _t, so the statement that uses these fragments must name
// its table _t.
std::string RestQuery::column(const std::string& name) const {
    if (!table_.hasColumn(name)) {
        throw RestError{.status = 400,
                        .code = "42703",
                        .message = "column " + table_.name + "." + name + " does not exist",
                        .details = std::nullopt,
                        .hint = std::nullopt};
    }
    return "_t.\"" + name + "\"";
}

// Placeholders count from 1 in the order of the calls, so the values must be bound in the order of
// params_. The number is taken after the push: the first value gets $1.
std::string RestQuery::addParam(std::string value) {
    params_.emplace_back(std::move(value));
    return "$" + std::to_string(params_.size());
}

// Expects `pos` at the opening parenthesis and leaves it just past the matching closing one.
// Nested groups come back here through logicItem(), which moves the same `pos` forward. For an
// "or" group, (name.eq.a,name.eq.b) becomes (_t."name" = $1 OR _t."name" = $2).
std::string RestQuery::logicGroup(const std::string& text, size_t& pos, const std::string& joiner) {
    if (pos >= text.size() || text[pos] != '(') {
        throw parseError("logic tree (" + text + ")", "expected \"(\"");
    }
    ++pos;
    std::string group;
    while (true) {
        group += (group.empty() ? "" : joiner) + logicItem(text, pos);
        if (pos < text.size() && text[pos] == ',') {
            ++pos;
        } else if (pos < text.size() && text[pos] == ')') {
            ++pos;
            return "(" + group + ")";
        } else {
            throw parseError("logic tree (" + text + ")", "expected \",\" or \")\"");
        }
    }
}

std::string RestQuery::logicItem(const std::string& text, size_t& pos) {
    for (const std::string prefix : {"and(", "or(", "not.and(", "not.or("}) {
        if (text.compare(pos, prefix.size(), prefix) == 0) {
            // Steps over the word but not its parenthesis, which logicGroup() expects to find at
            // `pos`.
            pos += prefix.size() - 1;
            const std::string group =
                logicGroup(text, pos, prefix.find("or(") != std::string::npos ? " OR " : " AND ");
            return prefix.rfind("not.", 0) == 0 ? "NOT " + group : group;
        }
    }
    // A condition "column.op.value" runs to the next "," or ")" outside quotes and lists.
    const size_t start = pos;
    // Quotes and nested parentheses are tracked so that the commas in id.in.(a,b) do not end the
    // condition. Nothing is stripped here; condition() needs the quotes to read the value.
    bool quoted = false;
    int depth = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (quoted) {
            if (c == '\\') {
                ++pos;
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            // A closing parenthesis at depth 0 belongs to the surrounding group, so it is left for
            // logicGroup() to consume.
            --depth;
        } else if ((c == ')' || c == ',') && depth == 0) {
            break;
        }
    }
    const std::string item = text.substr(start, pos - start);
    // Only the first dot separates the column; later ones belong to the operator and value, as in
    // start_time.gte.8.5.
    const auto dot = item.find('.');
    if (dot == std::string::npos) {
        throw parseError("logic tree (" + text + ")", "expected a condition");
    }
    return condition(item.substr(0, dot), item.substr(dot + 1), true);
}

void RestQuery::parseFilter(const std::string& name, const std::string& expression) {
    conditions_.push_back(condition(name, expression, false));
}

// Builds one SQL condition from an expression such as "not.eq.5". The column is checked first,
// then an optional "not." is cut off, and the text up to the next dot names the operator. `inTree`
// tells whether the value comes from a logic tree.
std::string RestQuery::condition(const std::string& name, const std::string& expression,
                                 bool inTree) {
    const std::string target = column(name);
    std::string rest = expression;
    bool negated = false;
    if (rest.rfind("not.", 0) == 0) {
        negated = true;
        rest = rest.substr(4);
    }
    const auto dot = rest.find('.');
    if (dot == std::string::npos) {
        throw parseError("filter (" + expression + ")", "expected an operator");
    }
    const std::string op = rest.substr(0, dot);
    const std::string operand = rest.substr(dot + 1);
    static const std::map<std::string, std::string> comparisons = {
        {"eq", " = "}, {"neq", " <> "}, {"gt", " > "},      {"gte", " >= "},
        {"lt", " < "}, {"lte", " <= "}, {"like", " LIKE "}, {"ilike", " ILIKE "}};
    std::string sql;
    if (const auto found = comparisons.find(op); found != comparisons.end()) {
        // In a tree, quotes protect commas and parentheses and are not part of the value. In a
        // plain filter the value has the whole parameter to itself, so its quotes are kept.
        std::string value = inTree ? unquoted(operand) : operand;
        if (op == "like" || op == "ilike") {
            // "*" stands for the SQL wildcard in patterns: "*lunch*" is bound as "%lunch%".
            std::replace(value.begin(), value.end(), '*', '%');
        }
        sql = target + found->second + addParam(value);
    } else if (op == "in") {
        const auto items = parseInList(operand);
        if (!items) {
            throw parseError("filter (" + expression + ")", "malformed list");
        }
        if (items->empty()) {
            // IN () is not valid SQL, so an empty list becomes a condition no row meets. With
            // "not." in front it turns into NOT (false), which every row meets.
            sql = "false";
        } else {
            std::string list;
            for (const auto& item : *items) {
                // Each item gets its own placeholder, so three items after one earlier value
                // become $2, $3, $4.
                list += (list.empty() ? "" : ", ") + addParam(item);
            }
            sql = target + " IN (" + list + ")";
        }
    } else if (op == "is") {
        // IS takes keywords, not parameters, so the operand is looked up in a fixed set and never
        // copied into the SQL.
        static const std::map<std::string, std::string> states = {{"null", " IS NULL"},
                                                                  {"true", " IS TRUE"},
                                                                  {"false", " IS FALSE"},
                                                                  {"unknown", " IS UNKNOWN"}};
        const auto found = states.find(operand);
        if (found == states.end()) {
            throw parseError("filter (" + expression + ")", "unexpected \"" + operand + "\"");
        }
        sql = target + found->second;
    } else {
        throw parseError("filter (" + expression + ")", "unknown operator \"" + op + "\"");
    }
    // SQL's handling of nulls still applies: NOT (x = $1) is unknown for a null x, so a WHERE
    // clause leaves that row out.
    return negated ? "NOT (" + sql + ")" : sql;
}

std::string RestQuery::selectList() const {
    if (select_.empty()) {
        return "_t.*";
    }
    std::string list;
    for (const auto& item : select_) {
        list += (list.empty() ? "" : ", ") + item;
    }
    return list;
}

// Returns "" without conditions, so a statement built with it then covers every row. Otherwise the
// text starts with a space and can be appended directly. Plain AND is enough between the parts,
// since groups with OR carry their own parentheses.
std::string RestQuery::whereClause() const {
    if (conditions_.empty()) {
        return "";
    }
    std::string clause = " WHERE ";
    for (size_t i = 0; i < conditions_.size(); ++i) {
        clause += (i == 0 ? "" : " AND ") + conditions_[i];
    }
    return clause;
}

// Keeps the order in which the columns were requested, since the first one sorts first and later
// ones only settle ties.
std::string RestQuery::orderClause() const {
    if (order_.empty()) {
        return "";
    }
    std::string clause = " ORDER BY ";
    for (size_t i = 0; i < order_.size(); ++i) {
        clause += (i == 0 ? "" : ", ") + order_[i];
    }
    return clause;
}

}  // namespace quorvel::testbackend
