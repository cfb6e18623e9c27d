/*
 * Collects a request's filters and options as name and value pairs in call order; the builder
 * methods append to one list and return the query, so calls chain. Escaping happens in two layers:
 * filterValue quotes for the filter grammar while a list or condition is built, and queryString
 * percent-encodes at the end. Items are never replaced, so a repeated name is sent twice.
 */
#include "cloud/RestQuery.h"

#include "cloud/BackendConfig.h"

namespace quorvel {

RestQuery& RestQuery::select(std::string columns) {
    items_.emplace_back("select", std::move(columns));
    return *this;
}

RestQuery& RestQuery::eq(std::string_view column, std::string_view value) {
    // The value goes in as given, without filterValue; only the percent-encoding follows.
    items_.emplace_back(std::string(column), "eq." + std::string(value));
    return *this;
}

RestQuery& RestQuery::gte(std::string_view column, std::string_view value) {
    items_.emplace_back(std::string(column), "gte." + std::string(value));
    return *this;
}

std::string RestQuery::filterValue(std::string_view value) {
    if (value.find_first_of(",.:()\"\\ ") == std::string_view::npos) {
        return std::string(value);
    }
    // For example, a"b,c becomes "a\"b,c", so its comma no longer separates list entries.
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

RestQuery& RestQuery::in(std::string_view column, const std::vector<std::string>& values) {
    // An empty list still adds an item, `in.()`, rather than dropping the filter.
    std::string list = "in.(";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            list += ',';
        }
        list += filterValue(values[i]);
    }
    list += ')';
    items_.emplace_back(std::string(column), std::move(list));
    return *this;
}

RestQuery& RestQuery::anyOf(const std::vector<std::string>& conditions) {
    std::string tree = "(";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        if (i > 0) {
            tree += ',';
        }
        // Joined verbatim, since quoting a whole condition would turn a nested "and(…)" into a
        // plain value; callers quote the values inside beforehand.
        tree += conditions[i];
    }
    tree += ')';
    items_.emplace_back("or", std::move(tree));
    return *this;
}

RestQuery& RestQuery::order(std::string terms) {
    items_.emplace_back("order", std::move(terms));
    return *this;
}

RestQuery& RestQuery::range(std::size_t offset, std::size_t limit) {
    items_.emplace_back("offset", std::to_string(offset));
    // Adds its own limit item, so don't combine it with `limit`.
    items_.emplace_back("limit", std::to_string(limit));
    return *this;
}

RestQuery& RestQuery::limit(std::size_t count) {
    items_.emplace_back("limit", std::to_string(count));
    return *this;
}

RestQuery& RestQuery::onConflict(std::string columns) {
    items_.emplace_back("on_conflict", std::move(columns));
    return *this;
}

RestQuery& RestQuery::columns(const std::set<std::string>& names) {
    std::string list;
    for (const auto& name : names) {
        if (!list.empty()) {
            list += ',';
        }
        list += '"' + name + '"';
    }
    items_.emplace_back("columns", std::move(list));
    return *this;
}

std::string RestQuery::queryString() const {
    std::string out;
    for (const auto& [name, value] : items_) {
        if (!out.empty()) {
            out += '&';
        }
        // Encoding each part separately keeps an & or = inside a value from reading as a
        // separator; values must arrive unencoded, or they are encoded twice.
        out += percentEncode(name);
        out += '=';
        out += percentEncode(value);
    }
    return out;
}

}  // namespace quorvel
