#include "FunctionRoutes.h"

#include "Http.h"

namespace quorvel::testbackend {

void FunctionRoutes::handle(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/functions/v1/delete-account" && req.method == "POST") {
        deleteAccount(req, res);
        return;
    }
    sendJson(res, 404, {{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}});
}

void FunctionRoutes::deleteAccount(const httplib::Request& req, httplib::Response& res) {
    // The gateway lets only a valid user token through; the function then asks the auth
    // server who that is, which also fails for a session that was signed out.
    const auto token = bearerToken(req);
    const auto verified = token ? jwt_.verify(*token, nowSeconds(), 0) : Jwt::Verified{};
    if (!verified.claims || verified.claims->value("role", "") != "authenticated") {
        sendJson(res, 401, {{"code", 401}, {"message", "Invalid JWT"}});
        return;
    }
    const auto userId = verified.claims->value("sub", "");
    if (!auth_.sessionExists(verified.claims->value("session_id", "")) || !auth_.user(userId)) {
        sendJson(res, 401, {{"error", "Unauthorized"}});
        return;
    }
    auto lease = pool_.acquire();
    Transaction tx(lease.get(), "service_role", "{}");
    // Personal workspaces go with their owner; the rows go by the foreign keys' cascade.
    tx.exec(
        "DELETE FROM public.workspaces w WHERE w.workspace_type = 'PERSONAL' AND EXISTS ("
        " SELECT 1 FROM public.workspace_members m WHERE m.workspace_id = w.id"
        " AND m.user_id = $1 AND m.role = 'owner')",
        {userId});
    tx.exec("DELETE FROM auth.users WHERE id = $1", {userId});
    tx.commit();
    sendJson(res, 200, {{"ok", true}});
}

}  // namespace quorvel::testbackend
