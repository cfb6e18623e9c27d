/*
 * Answers HTTP requests on database tables by building one SQL statement for each accepted
 * request. RestRoutes::handle finds the table, settles the caller's role, parses the query and
 * opens a transaction, then passes control to the step for the HTTP method. That step joins
 * RestQuery's pieces into SQL and gives it to replyRows, which runs it, commits and writes the
 * rows as JSON. Bad input and database errors travel as RestError or PgError exceptions back to
 * handle, which turns them into an error body.
 */
#include "RestRoutes.h"

#include "Http.h"

#include <map>
#include <set>

namespace quorvel::testbackend {

namespace {

/// PostgREST checks `exp` with a clock leeway of 30 seconds.
constexpr long long kJwtLeewaySeconds = 30;

void sendError(httplib::Response& res, const RestError& error) {
    auto nullable = [](const std::optional<std::string>& value) -> nlohmann::json {
        return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    };
    sendJson(res, error.status,
             {{"code", error.code},
              {"details", nullable(error.details)},
              {"hint", nullable(error.hint)},
              {"message", error.message}});
}

/// The "Prefer" header's items, "key=value" split at commas.
std::map<std::string, std::string> preferences(const httplib::Request& req) {
    // The header may appear more than once, so the items of all its lines land in one map. A key
    // given twice keeps its last value, and an item without "=" is dropped.
    std::map<std::string, std::string> result;
    for (size_t i = 0; i < req.get_header_value_count("Prefer"); ++i) {
        for (auto item : splitQuotedList(req.get_header_value("Prefer", i))) {
            // In "a=1, b=2" the second key would otherwise be " b", and a lookup of "b" would miss
            // it.
            while (!item.empty() && item.front() == ' ') {
                item.erase(item.begin());
            }
            while (!item.empty() && item.back() == ' ') {
                item.pop_back();
            }
            const auto equals = item.find('=');
            if (equals != std::string::npos) {
                result[item.substr(0, equals)] = item.substr(equals + 1);
            }
        }
    }
    return result;
}

bool wantsRepresentation(const httplib::Request& req) {
    const auto prefs = preferences(req);
    const auto found = prefs.find("return");
    return found != prefs.end() && found->second == "representation";
}

RestError invalidBody(const std::string& message) {
    return {.status = 400,
            .code = "PGRST102",
            .message = message,
            .details = std::nullopt,
            .hint = std::nullopt};
}

/// Runs `sql`, a statement whose result has the rows as one JSON array and their count, and
/// writes the reply.
void replyRows(Transaction& tx, const std::string& sql, const std::vector<Param>& params,
               int status, bool withBody, httplib::Response& res, long long offset = 0) {
    auto rows = tx.exec(sql, params);
    // Committed before anything goes into the response, so an exception from the statement or the
    // commit reaches handle with no reply half written.
    tx.commit();
    const auto count = std::stoll(rows.at(0).at(1).value_or("0"));
    // A 201 from an insert is kept even when the body is left out.
    if (status == 200 && !withBody) {
        status = 204;
    }
    res.set_header("Content-Range", count == 0 ? "*/*"
                                               : std::to_string(offset) + "-" +
                                                     std::to_string(offset + count - 1) + "/*");
    if (withBody) {
        sendRawJson(res, status, rows.at(0).at(0).value_or("[]"));
    } else {
        res.status = status;
    }
}

// The source must name its rows _r. json_agg over no rows gives NULL, so coalesce supplies the
// empty array, and an aggregate without GROUP BY yields exactly one row, which replyRows reads by
// position.
std::string aggregate(const std::string& source) {
    return "SELECT coalesce(json_agg(_r), '[]'::json)::text, count(*) FROM " + source;
}

}  // namespace

// Exact codes are tested before their two-character class because the class may have another
// status: 25006 gives 405 though class 25 gives 500, and P0001 gives 400 though class P0 gives
// 500. Keep that order when adding codes.
int statusForSqlState(const std::string& sqlstate, bool authenticated) {
    const auto cls = sqlstate.substr(0, 2);
    // A refused privilege is 401 for an anonymous caller, who could still sign in, and 403 for one
    // who already has.
    if (sqlstate == "42501") {
        return authenticated ? 403 : 401;
    }
    if (sqlstate == "23503" || sqlstate == "23505") {
        return 409;
    }
    if (sqlstate == "25006") {
        return 405;
    }
    if (sqlstate == "42883" || sqlstate == "42P01") {
        return 404;
    }
    if (sqlstate == "P0001") {
        return 400;
    }
    static const std::set<std::string> unavailable = {"08", "53"};
    if (unavailable.count(cls) != 0) {
        return 503;
    }
    if (cls == "28" || cls == "0L" || cls == "0P") {
        return 403;
    }
    if (cls == "54") {
        return 413;
    }
    static const std::set<std::string> internal = {"09", "25", "2D", "38", "39", "3B", "40",
                                                   "55", "57", "58", "F0", "HV", "P0", "XX"};
    if (internal.count(cls) != 0) {
        return 500;
    }
    return 400;
}

// An empty result means the refusal is already written to the response, so the caller must return
// without touching it.
std::optional<RestRoutes::Caller> RestRoutes::authenticate(const httplib::Request& req,
                                                           httplib::Response& res) const {
    const auto token = bearerToken(req);
    // The publishable key, or no token at all, is the anonymous role.
    if (!token || *token == publishableKey_) {
        return Caller{.role = "anon", .claims = R"({"role":"anon"})"};
    }
    const auto verified = jwt_.verify(*token, nowSeconds(), kJwtLeewaySeconds);
    if (!verified.claims) {
        // Only expiry has its own message; any other reason for a failed verification is reported
        // as a bad signature.
        const std::string message = verified.failure == Jwt::Failure::expired
                                        ? "JWT expired"
                                        : "JWSError JWSInvalidSignature";
        res.set_header("WWW-Authenticate",
                       "Bearer error=\"invalid_token\", error_description=\"" + message + "\"");
        sendError(res, {.status = 401,
                        .code = "PGRST301",
                        .message = message,
                        .details = std::nullopt,
                        .hint = std::nullopt});
        return std::nullopt;
    }
    if (verified.claims->value("role", "") != "authenticated") {
        sendError(res, {.status = 401,
                        .code = "PGRST301",
                        .message = "JWT role is not allowed",
                        .details = std::nullopt,
                        .hint = std::nullopt});
        return std::nullopt;
    }
    return Caller{.role = "authenticated", .claims = verified.claims->dump()};
}

// Expects a path that begins with the prefix, which is cut off by length alone:
// "/rest/v1/projects" leaves "projects".
void RestRoutes::handle(const httplib::Request& req, httplib::Response& res) {
    constexpr std::string_view prefix = "/rest/v1/";
    const std::string name = req.path.substr(prefix.size());
    const TableSpec* table = TableSpec::find(name);
    // The table is checked before the token, so an unknown name gives 404 even to a caller whose
    // token would be refused.
    if (table == nullptr) {
        sendError(res,
                  {.status = 404,
                   .code = "PGRST205",
                   .message = "Could not find the table 'public." + name + "' in the schema cache",
                   .details = std::nullopt,
                   .hint = std::nullopt});
        return;
    }
    const auto caller = authenticate(req, res);
    if (!caller) {
        return;
    }
    try {
        // Parsing comes before the pool is asked for a connection, so a malformed query ends in
        // the catch below without occupying one.
        RestQuery query(*table, req.params);
        auto lease = pool_.acquire();
        // Declared after the lease whose connection it uses, so it is destroyed first, while the
        // connection is still held.
        Transaction tx(lease.get(), caller->role, caller->claims);
        if (req.method == "GET") {
            read(*table, query, tx, res);
        } else if (req.method == "POST") {
            insert(*table, query, req, tx, res);
        } else if (req.method == "PATCH") {
            update(*table, query, req, tx, res);
        } else if (req.method == "DELETE") {
            remove(*table, query, req, tx, res);
        } else {
            sendError(res, {.status = 405,
                            .code = "PGRST117",
                            .message = "Unsupported HTTP method: " + req.method,
                            .details = std::nullopt,
                            .hint = std::nullopt});
        }
    } catch (const RestError& error) {
        sendError(res, error);
    } catch (const PgError& error) {
        sendError(res, {.status = statusForSqlState(error.sqlstate, caller->role != "anon"),
                        .code = error.sqlstate,
                        .message = error.message,
                        .details = error.detail,
                        .hint = error.hint});
    }
}

void RestRoutes::read(const TableSpec& table, RestQuery& query, Transaction& tx,
                      httplib::Response& res) {
    // No limit means kMaxRows, and a larger one is lowered to it: 5000 becomes 1000.
    const long long limit = std::min(query.limit().value_or(kMaxRows), kMaxRows);
    const std::string limitParam = query.addParam(std::to_string(limit));
    const std::string offsetParam = query.addParam(std::to_string(query.offset()));
    const std::string sql =
        aggregate("(SELECT " + query.selectList() + " FROM public." + table.name + " AS _t" +
                  query.whereClause() + query.orderClause() + " LIMIT " + limitParam +
                  "::bigint OFFSET " + offsetParam + "::bigint) _r");
    replyRows(tx, sql, query.params(), 200, true, res, query.offset());
}

void RestRoutes::insert(const TableSpec& table, RestQuery& query, const httplib::Request& req,
                        Transaction& tx, httplib::Response& res) {
    // With the last argument false, a syntax error yields a discarded value instead of an
    // exception, so it can be answered as a bad body.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !(body.is_object() || body.is_array())) {
        throw invalidBody("Empty or invalid json");
    }
    if (body.is_object()) {
        body = nlohmann::json::array({body});
    }
    std::vector<std::string> columns;
    // A given list wins over the keys in the body: the objects may then differ, and keys outside
    // the list are ignored.
    if (query.columns()) {
        columns = *query.columns();
    } else if (!body.empty()) {
        // Without "columns" every object must carry the same keys.
        std::set<std::string> keys;
        // The first row sets the keys that the others must match. If it is not an object, the loop
        // below rejects it before these keys are used.
        for (const auto& [key, value] : body.front().items()) {
            keys.insert(key);
        }
        for (const auto& row : body) {
            if (!row.is_object()) {
                throw invalidBody("All object keys must match");
            }
            std::set<std::string> rowKeys;
            for (const auto& [key, value] : row.items()) {
                rowKeys.insert(key);
            }
            if (rowKeys != keys) {
                throw invalidBody("All object keys must match");
            }
        }
        // Keys go into the SQL as quoted identifiers, not as parameters, so only names from the
        // table's own list may pass.
        for (const auto& key : keys) {
            if (!table.hasColumn(key)) {
                throw RestError{.status = 400,
                                .code = "PGRST204",
                                .message = "Could not find the '" + key + "' column of '" +
                                           table.name + "' in the schema cache",
                                .details = std::nullopt,
                                .hint = std::nullopt};
            }
            columns.push_back(key);
        }
    }
    // Needed when the columns were listed, as the rows have not been looked at yet in that case.
    for (const auto& row : body) {
        if (!row.is_object()) {
            throw invalidBody("All object keys must match");
        }
    }

    const auto prefs = preferences(req);
    // Without this item the statement is a plain INSERT, and a duplicate key ends as database
    // error 23505 with status 409.
    const auto resolution = prefs.count("resolution") != 0 ? prefs.at("resolution") : "";
    const std::string bodyParam = query.addParam(body.dump());
    std::string columnList;
    for (const auto& column : columns) {
        columnList += (columnList.empty() ? "" : ", ") + ("\"" + column + "\"");
    }
    std::string sql;
    if (columns.empty()) {
        // Nothing to insert (an empty array): the reply is an empty list.
        sql = "SELECT '[]', 0";
        replyRows(tx, sql, {}, 201, wantsRepresentation(req), res);
        return;
    }
    // A key missing from an object reads as NULL: json_populate_recordset leaves it unset.
    sql = "INSERT INTO public." + table.name + " AS _t (" + columnList + ") SELECT " + columnList +
          " FROM json_populate_recordset(NULL::public." + table.name + ", " + bodyParam + "::json)";
    if (resolution == "merge-duplicates" || resolution == "ignore-duplicates") {
        std::string target;
        for (const auto& column : query.conflictTarget()) {
            target += (target.empty() ? "" : ", ") + ("\"" + column + "\"");
        }
        sql += " ON CONFLICT (" + target + ")";
        // Skipped rows do not appear in RETURNING, so the reply lists and counts just the rows
        // that were inserted.
        if (resolution == "ignore-duplicates") {
            sql += " DO NOTHING";
        } else {
            // Only the listed columns change on a conflict.
            std::string assignments;
            // EXCLUDED is the row that was to be inserted, so a column "name" gives "name" =
            // EXCLUDED."name".
            for (const auto& column : columns) {
                assignments += (assignments.empty() ? "" : ", ") +
                               ("\"" + column + "\" = EXCLUDED.\"" + column + "\"");
            }
            sql += " DO UPDATE SET " + assignments;
        }
    }
    sql += " RETURNING " + query.selectList();
    // PostgreSQL does not accept a data-changing statement as a subquery in FROM, so it runs in a
    // WITH clause and its RETURNING rows are aggregated from there.
    replyRows(tx, "WITH _r AS (" + sql + ") " + aggregate("_r"), query.params(), 201,
              wantsRepresentation(req), res);
}

void RestRoutes::update(const TableSpec& table, RestQuery& query, const httplib::Request& req,
                        Transaction& tx, httplib::Response& res) {
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        throw invalidBody("Empty or invalid json");
    }
    std::string assignments;
    for (const auto& [key, value] : body.items()) {
        if (!table.hasColumn(key)) {
            throw RestError{.status = 400,
                            .code = "PGRST204",
                            .message = "Could not find the '" + key + "' column of '" + table.name +
                                       "' in the schema cache",
                            .details = std::nullopt,
                            .hint = std::nullopt};
        }
        assignments += (assignments.empty() ? "" : ", ") + ("\"" + key + "\" = _p.\"" + key + "\"");
    }
    // An empty object would give an UPDATE with nothing after SET, which is invalid SQL, so it is
    // answered as zero changed rows.
    if (assignments.empty()) {
        replyRows(tx, "SELECT '[]', 0", {}, 200, wantsRepresentation(req), res);
        return;
    }
    // The body is numbered after the filter values: with one filter value it is the second
    // parameter.
    const std::string bodyParam = query.addParam(body.dump());
    // json_populate_record gives a single row _p, converted to the column types, which is joined
    // to each matching row of the table. Both sides have the same column names, so filters and
    // returned columns depend on the _t alias.
    const std::string sql = "UPDATE public." + table.name + " AS _t SET " + assignments +
                            " FROM json_populate_record(NULL::public." + table.name + ", " +
                            bodyParam + "::json) AS _p" + query.whereClause() + " RETURNING " +
                            query.selectList();
    replyRows(tx, "WITH _r AS (" + sql + ") " + aggregate("_r"), query.params(), 200,
              wantsRepresentation(req), res);
}

// Only the filters choose the rows; limit, offset and order play no part. Without filters the
// WHERE clause is empty and the statement covers each row the caller may delete.
void RestRoutes::remove(const TableSpec& table, RestQuery& query, const httplib::Request& req,
                        Transaction& tx, httplib::Response& res) {
    const std::string sql = "DELETE FROM public." + table.name + " AS _t" + query.whereClause() +
                            " RETURNING " + query.selectList();
    replyRows(tx, "WITH _r AS (" + sql + ") " + aggregate("_r"), query.params(), 200,
              wantsRepresentation(req), res);
}

}  // namespace quorvel::testbackend
