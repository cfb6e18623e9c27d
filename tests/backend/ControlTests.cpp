/*
 * Exercises the control API over real HTTP: each test prepares state through TestBackend, sends
 * requests through BackendApi as the app would, and checks the replies, the stored rows or the
 * request record. Faults and record queries are tied to the id of a user created for the test,
 * which keeps other users' requests out of the results. Several tests add a second user to show
 * that the effect stops at the first.
 */
#include "BackendApi.h"
#include "support/TestBackend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

namespace quorvel::test {
namespace {

// The query is part of this target, while the faults below name only the path, so they match
// whatever the query says.
const std::string kWorkspaces = "/rest/v1/workspaces?select=*";

// GoogleTest builds a new fixture for each test, so every test starts with its own user.
class ControlTest : public ::testing::Test {
  protected:
    // Removes what a test that stopped early left unused, for the user `account` holds at that
    // moment.
    void TearDown() override { backend.clearFaults(account.id); }

    /// Pushes one project as the app's insert step does; returns the reply.
    BackendApi::Reply pushProject(const std::string& id) {
        const nlohmann::json row = {{"id", id},
                                    {"name", "Website"},
                                    {"color_hex", "3B82F6"},
                                    {"updated_at", "2025-03-07T10:00:00.000Z"},
                                    {"workspace_id", account.personalWorkspaceId}};
        // With on_conflict=id and ignore-duplicates, a repeated id is skipped instead of failing,
        // and return=representation asks for the inserted rows back.
        return api.send("POST", "/rest/v1/projects?on_conflict=id", account.accessToken,
                        nlohmann::json::array({row}).dump(),
                        {{"Prefer", "resolution=ignore-duplicates,return=representation"}});
    }
    // Counts only the projects this user's token can read, so the result is an absolute number
    // only for a fresh account.
    size_t projectCount() {
        return api.get("/rest/v1/projects?select=id", account.accessToken).json().size();
    }

    // Order matters: `api` keeps a reference to `backend`, and `account` is created through it, so
    // `backend` must come first.
    TestBackend backend = TestBackend::fromEnvironment();
    BackendApi api{backend};
    TestBackend::User account = backend.createUser();
};

TEST_F(ControlTest, AStatusFaultAnswersInsteadOfTheRouteForItsUserAndItsCount) {
    const auto bystander = backend.createUser();
    backend.addFault({{"method", "GET"},
                      {"path", "/rest/v1/workspaces"},
                      {"user_id", account.id},
                      {"status", 502},
                      {"body", "relay down"},
                      {"headers", {{"x-relay-error", "true"}}},
                      {"times", 2}});

    // The other user asks first, while both uses are left. The loop still getting two 502 replies
    // shows that this request used up neither.
    EXPECT_EQ(api.get(kWorkspaces, bystander.accessToken).status, 200);
    for (int i = 0; i < 2; ++i) {
        const auto reply = api.get(kWorkspaces, account.accessToken);
        EXPECT_EQ(reply.status, 502);
        EXPECT_EQ(reply.body, "relay down");
        EXPECT_EQ(reply.headers.find("x-relay-error")->second, "true");
    }
    EXPECT_EQ(api.get(kWorkspaces, account.accessToken).status, 200) << "used up after two";

    backend.addFault({{"method", "GET"},
                      {"path", "/rest/v1/workspaces"},
                      {"user_id", account.id},
                      {"status", 200},
                      {"body", "[["},
                      {"body_repeat", 3}});
    // The two-character body sent three times makes six brackets.
    EXPECT_EQ(api.get(kWorkspaces, account.accessToken).body, "[[[[[[") << "repeated";
}

// "before" loses the request before the write, so no row exists. "after" and "partial" lose only
// the reply: the client sees the same kind of failure, but the row is stored.
TEST_F(ControlTest, ADroppedConnectionLosesTheReplyBeforeOrAfterTheWrite) {
    struct Case {
        std::string drop;
        std::string projectId;
        size_t rowsAfter;
    };
    const std::vector<Case> cases = {
        {"before", "6F9619FF-8B86-D011-B42D-00C04FC964A1", 0},
        {"after", "6F9619FF-8B86-D011-B42D-00C04FC964A2", 1},
        {"partial", "6F9619FF-8B86-D011-B42D-00C04FC964A3", 1},
    };
    for (const auto& c : cases) {
        // A new user for each case starts the count at zero, so `rowsAfter` needs no earlier rows
        // subtracted.
        account = backend.createUser();
        // Limited to POST, so the GET in `projectCount` gets through.
        backend.addFault({{"method", "POST"},
                          {"path", "/rest/v1/projects"},
                          {"user_id", account.id},
                          {"drop", c.drop}});
        const auto reply = pushProject(c.projectId);
        EXPECT_TRUE(reply.error.has_value()) << c.drop << ": got status " << reply.status;
        EXPECT_EQ(projectCount(), c.rowsAfter) << c.drop;
    }
}

TEST_F(ControlTest, RepliesCanBeMadeMalformedDuplicatedOrSlow) {
    // The checks below need exactly two rows, so a failed push ends the test here.
    ASSERT_EQ(pushProject("6F9619FF-8B86-D011-B42D-00C04FC964B1").status, 201);
    ASSERT_EQ(pushProject("6F9619FF-8B86-D011-B42D-00C04FC964B2").status, 201);
    const std::string path = "/rest/v1/projects";
    const std::string query = path + "?select=*&order=id.asc";

    // Without "times" the fault is spent on one request; the next read parses again.
    backend.addFault({{"path", path}, {"user_id", account.id}, {"malformed", true}});
    const auto broken = api.get(query, account.accessToken);
    EXPECT_EQ(broken.status, 200);
    EXPECT_FALSE(broken.hasValidJson());

    backend.addFault({{"path", path}, {"user_id", account.id}, {"duplicate_rows", true}});
    const auto doubled = api.get(query, account.accessToken).json();
    // Two rows went in and two come back, but both with the same id: one row replaces another
    // instead of being added.
    ASSERT_EQ(doubled.size(), 2u) << "the page keeps its length";
    EXPECT_EQ(doubled[0]["id"], doubled[1]["id"]);

    backend.addFault({{"path", path}, {"user_id", account.id}, {"delay_ms", 300}});
    // The clock starts after the fault is added, so only the read is timed. Only a lower bound is
    // checked, since a busy machine can add time but not remove it.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(api.get(query, account.accessToken).json().size(), 2u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(ControlTest, ARevokeEndsEverySessionOfTheUserButLeavesIssuedAccessTokens) {
    // A second session for the same user, so the loop can show that the revoke reaches more than
    // the session `account` came with.
    const TestBackend::User secondDevice = backend.createSession(account.id, {});
    const auto bystander = backend.createUser();
    backend.revokeSessions(account.id);

    // `account` is a mutable member and `secondDevice` is const; as_const gives both pointers the
    // same type, which the braced list needs.
    for (const auto* session : {&std::as_const(account), &secondDevice}) {
        // With no user token the publishable key goes out as the bearer, and the refresh token in
        // the body alone identifies the session. The version header selects the error format whose
        // "code" is the text compared below.
        const auto refresh =
            api.send("POST", "/auth/v1/token?grant_type=refresh_token", std::nullopt,
                     nlohmann::json({{"refresh_token", session->refreshToken}}).dump(),
                     {{"X-Supabase-Api-Version", "2024-01-01"}});
        EXPECT_EQ(refresh.status, 400);
        EXPECT_EQ(refresh.json().value("code", ""), "refresh_token_not_found");
        // The auth route looks up the session behind the token and fails, while the REST read
        // below goes by the token alone and still works.
        const auto user = api.send("GET", "/auth/v1/user", session->accessToken, {},
                                   {{"X-Supabase-Api-Version", "2024-01-01"}});
        EXPECT_EQ(user.status, 403);
        EXPECT_EQ(user.json().value("code", ""), "session_not_found");
        EXPECT_EQ(api.get(kWorkspaces, session->accessToken).status, 200)
            << "an issued access token reads on until it expires";
    }
    EXPECT_EQ(api.get("/auth/v1/user", bystander.accessToken).status, 200);
}

TEST_F(ControlTest, TheRecordKeepsEachRequestAsSentAndWhoseItWas) {
    // The encoded quotes (%22) show that the record keeps the raw query: a decoded copy would not
    // equal this string.
    const std::string columns = "on_conflict=id&columns=%22color_hex%22,%22id%22";
    // An empty array inserts nothing, and the reply is ignored because only the record matters
    // here.
    api.send("POST", "/rest/v1/projects?" + columns, account.accessToken, "[]",
             {{"Prefer", "resolution=ignore-duplicates,return=representation"}});
    api.send("POST", "/auth/v1/token?grant_type=refresh_token", std::nullopt,
             nlohmann::json{{"refresh_token", account.refreshToken}}.dump());

    const auto mine = backend.requests(account.id);
    // Exactly two: the control calls that made this user are not counted as the user's own. The
    // indexing below relies on it.
    ASSERT_EQ(mine.size(), 2u) << mine.dump();
    EXPECT_EQ(mine[0]["method"], "POST");
    EXPECT_EQ(mine[0]["path"], "/rest/v1/projects");
    EXPECT_EQ(mine[0]["query"], columns);
    // Sent as "Prefer" but looked up in lower case, the form in which the record keeps header
    // names.
    EXPECT_EQ(mine[0]["headers"]["prefer"], "resolution=ignore-duplicates,return=representation");
    EXPECT_EQ(mine[0]["headers"]["apikey"], backend.publishableKey());
    EXPECT_EQ(mine[0]["body"], "[]");
    // A refresh carries no user token; it is told apart by its refresh token.
    EXPECT_EQ(mine[1]["path"], "/auth/v1/token");

    // The filter matches part of a path: "/auth/" selects /auth/v1/token and leaves out the
    // projects request.
    EXPECT_EQ(backend.requests(account.id, "/auth/").size(), 1u);
}

}  // namespace
}  // namespace quorvel::test
