#include "RestQuery.h"

#include "BackendConfig.h"

namespace quorvel {

RestQuery& RestQuery::select(std::string columns) {
    items_.emplace_back("select", std::move(columns));
    return *this;
}

RestQuery& RestQuery::eq(std::string_view column, std::string_view value) {
    items_.emplace_back(std::string(column), "eq." + std::string(value));
    return *this;
}

RestQuery& RestQuery::in(std::string_view column, const std::vector<std::string>& values) {
    std::string list = "in.(";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            list += ',';
        }
        const std::string& value = values[i];
        if (value.find_first_of(",()\"\\ :") != std::string::npos) {
            list += '"';
            for (char c : value) {
                if (c == '"' || c == '\\') {
                    list += '\\';
                }
                list += c;
            }
            list += '"';
        } else {
            list += value;
        }
    }
    list += ')';
    items_.emplace_back(std::string(column), std::move(list));
    return *this;
}

RestQuery& RestQuery::order(std::string terms) {
    items_.emplace_back("order", std::move(terms));
    return *this;
}

RestQuery& RestQuery::range(std::size_t offset, std::size_t limit) {
    items_.emplace_back("offset", std::to_string(offset));
    items_.emplace_back("limit", std::to_string(limit));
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
        out += percentEncode(name);
        out += '=';
        out += percentEncode(value);
    }
    return out;
}

}  // namespace quorvel
