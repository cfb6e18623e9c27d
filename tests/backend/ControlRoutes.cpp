/*
 * Matches each request to a handler by exact path and method, and turns the exceptions that
 * handlers throw into JSON error replies. Users and sessions go through the AuthStore, while
 * workspaces and memberships are written directly in SQL under `service_role`. Handlers that write
 * through a Transaction commit before they fill in the reply, so an error on the way rolls the
 * rows back and the client sees only the error.
 */
#include "ControlRoutes.h"

#include "Http.h"

#include <stdexcept>

namespace quorvel::testbackend {

namespace {

constexpr long long kDefaultTokenLifetime = 3600;

// A missing parameter gives nothing, while `?user_id=` gives an empty string, so "no filter" and
// "empty filter" stay distinct.
std::optional<std::string> optionalQuery(const httplib::Request& req, const char* key) {
    if (!req.has_param(key)) {
        return std::nullopt;
    }
    return req.get_param_value(key);
}

// Missing and null both mean the default. Zero and negative values pass through unchanged; "60"
// and 60.0 are refused, and `handle` turns the exception into a 400.
long long lifetime(const nlohmann::json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end() || found->is_null()) {
        return kDefaultTokenLifetime;
    }
    if (!found->is_number_integer()) {
        throw std::invalid_argument(std::string("\"") + key + "\" must be an integer");
    }
    return found->get<long long>();
}

AuthStore::SessionOptions sessionOptions(const nlohmann::json& body) {
    AuthStore::SessionOptions options{.accessTtl = lifetime(body, "expires_in"),
                                      .refreshedTtl = lifetime(body, "refreshed_expires_in")};
    // The reuse interval is assigned only when sent, so otherwise the default in SessionOptions
    // stands.
    if (body.contains("refresh_reuse_interval") && !body["refresh_reuse_interval"].is_null()) {
        options.reuseInterval = body["refresh_reuse_interval"].get<double>();
    }
    return options;
}

}  // namespace

void ControlRoutes::handle(const httplib::Request& req, httplib::Response& res) {
    // An empty body counts as {}, so routes such as reset need none. The handlers rely on an
    // object here, because `value` throws on other JSON types.
    nlohmann::json body = nlohmann::json::object();
    if (!req.body.empty()) {
        // With exceptions off, bad JSON comes back as a discarded value, so it gets the same 400
        // as valid JSON of the wrong type, such as [].
        body = nlohmann::json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            sendJson(res, 400, {{"message", "the body must be a JSON object"}});
            return;
        }
    }
    try {
        const auto& path = req.path;
        const auto& method = req.method;
        if (path == "/__test/users" && method == "POST") {
            createUser(body, res);
        } else if (path == "/__test/sessions" && method == "POST") {
            createSession(body, res);
        } else if (path == "/__test/sessions/revoke" && method == "POST") {
            // What an administrator's sign-out of the user does: every session ends at once.
            auth_.logout(body.at("user_id").get<std::string>(), "", AuthStore::Scope::global);
            res.status = 204;
        } else if (path == "/__test/workspaces" && method == "POST") {
            createWorkspace(body, res);
        } else if (path == "/__test/members" && method == "POST") {
            setMember(body, res);
        } else if (path == "/__test/faults" && method == "POST") {
            // The fault is parsed in full before `add` runs, so a body that `fromJson` rejects by
            // throwing adds nothing.
            faults_.add(Fault::fromJson(body));
            sendJson(res, 201, nlohmann::json::object());
        } else if (path == "/__test/faults" && method == "DELETE") {
            faults_.clear(optionalQuery(req, "user_id"));
            res.status = 204;
        } else if (path == "/__test/requests" && method == "GET") {
            sendJson(res, 200,
                     log_.list(optionalQuery(req, "user_id"), optionalQuery(req, "path")));
        } else if (path == "/__test/requests" && method == "DELETE") {
            log_.clear();
            res.status = 204;
        } else if (path == "/__test/reset" && method == "POST") {
            reset(res);
        } else {
            // A known path with the wrong method also ends here: GET /__test/users gets 404, not
            // 405.
            sendJson(res, 404, {{"message", "no such control route"}});
        }
    } catch (const std::invalid_argument& error) {
        sendJson(res, 400, {{"message", error.what()}});
    } catch (const nlohmann::json::exception& error) {
        // Reached when `at` misses a required key such as user_id, or when a field has the wrong
        // JSON type.
        sendJson(res, 400, {{"message", error.what()}});
    } catch (const PgError& error) {
        // SQLSTATE class 23 is integrity violations: a duplicate key (23505) gives 409, while a
        // malformed uuid (22P02) gives 400.
        sendJson(res, error.sqlstate.rfind("23", 0) == 0 ? 409 : 400,
                 {{"code", error.sqlstate}, {"message", error.message}});
    }
}

void ControlRoutes::createUser(const nlohmann::json& body, httplib::Response& res) {
    AuthStore::NewUser user;
    if (body.contains("email") && !body["email"].is_null()) {
        user.email = body["email"].get<std::string>();
    }
    if (body.contains("user_metadata")) {
        user.userMetadata = body["user_metadata"];
    }
    // Nothing here inserts a workspace. The lookup below finds one only if creating the user also
    // left an owner membership behind; otherwise workspace_id is an empty string.
    const auto userId = auth_.createUser(user);
    auto session = auth_.createSession(userId, sessionOptions(body));
    session["user_id"] = userId;

    // The lease is declared before the transaction so that it is destroyed after it. Any rollback
    // then runs while the connection is still held, and the pool gets it back idle.
    auto lease = pool_.acquire();
    Transaction tx(lease.get(), "service_role", "{}");
    session["workspace_id"] = tx.scalar(
                                    "SELECT workspace_id FROM public.workspace_members WHERE "
                                    "user_id = $1 AND role = 'owner'",
                                    {userId})
                                  .value_or("");
    tx.commit();
    sendJson(res, 201, session);
}

void ControlRoutes::createSession(const nlohmann::json& body, httplib::Response& res) {
    const auto userId = body.at("user_id").get<std::string>();
    auto session = auth_.createSession(userId, sessionOptions(body));
    // Taken from the session's own user object, so the reply carries the id as the store gives it,
    // not as the caller spelled it.
    session["user_id"] = session["user"]["id"];
    sendJson(res, 201, session);
}

// The workspace and its members share one transaction, so a member without a user_id also undoes
// the workspace.
void ControlRoutes::createWorkspace(const nlohmann::json& body, httplib::Response& res) {
    auto lease = pool_.acquire();
    Transaction tx(lease.get(), "service_role", "{}");
    // Three cases: a missing key gives Europe/Berlin, an explicit null stores SQL NULL, and a
    // string is stored as given.
    std::optional<std::string> timezone = "Europe/Berlin";
    if (body.contains("timezone")) {
        timezone = body["timezone"].is_null()
                       ? std::nullopt
                       : std::optional<std::string>(body["timezone"].get<std::string>());
    }
    std::optional<std::string> id;
    if (body.contains("id") && !body["id"].is_null()) {
        id = body["id"].get<std::string>();
    }
    // Without an id, $1 is NULL and coalesce falls through to a generated uuid; RETURNING reports
    // whichever was used, for the member rows and the reply.
    const auto workspaceId = tx.scalar(
        "INSERT INTO public.workspaces (id, name, workspace_type, timezone) "
        "VALUES (coalesce($1::uuid, gen_random_uuid()), $2, $3, $4) RETURNING id",
        {id, body.value("name", "Team"), body.value("workspace_type", "ORGANIZATION"), timezone});
    for (const auto& member : body.value("members", nlohmann::json::array())) {
        // Unlike `setMember`, this has no conflict clause, so listing the same user twice fails
        // with a duplicate key and the whole request ends in 409.
        tx.exec(
            "INSERT INTO public.workspace_members (workspace_id, user_id, role, is_active) "
            "VALUES ($1, $2, $3, $4)",
            {workspaceId, member.at("user_id").get<std::string>(), member.value("role", "member"),
             member.value("active", true) ? "true" : "false"});
    }
    tx.commit();
    sendJson(res, 201, {{"id", *workspaceId}});
}

// Inserts the membership or overwrites it. Omitted fields are reset to their defaults, not kept:
// after role "admin", a call with only active=false leaves the role as "member".
void ControlRoutes::setMember(const nlohmann::json& body, httplib::Response& res) {
    auto lease = pool_.acquire();
    Transaction tx(lease.get(), "service_role", "{}");
    tx.exec(
        "INSERT INTO public.workspace_members (workspace_id, user_id, role, is_active) "
        "VALUES ($1, $2, $3, $4) ON CONFLICT (workspace_id, user_id) "
        "DO UPDATE SET role = EXCLUDED.role, is_active = EXCLUDED.is_active",
        {body.at("workspace_id").get<std::string>(), body.at("user_id").get<std::string>(),
         body.value("role", "member"), body.value("active", true) ? "true" : "false"});
    tx.commit();
    sendJson(res, 200, nlohmann::json::object());
}

void ControlRoutes::reset(httplib::Response& res) {
    auto lease = pool_.acquire();
    Transaction tx(lease.get(), "service_role", "{}");
    // One statement names all the tables because PostgreSQL refuses to truncate a table that a
    // foreign key references from a table outside the list. It waits for open transactions that
    // use these tables.
    tx.exec(
        "TRUNCATE public.time_entries, public.projects, public.workspace_members, "
        "public.workspaces, auth.refresh_tokens, auth.sessions, auth.users");
    tx.commit();
    // Memory is cleared only after the commit, so a failed truncate leaves the faults and the
    // request record as they were.
    faults_.clear(std::nullopt);
    log_.clear();
    res.status = 204;
}

}  // namespace quorvel::testbackend
