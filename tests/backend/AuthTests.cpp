/*
 * Exercises the auth endpoints over HTTP against a running backend: refresh rotation, expiry,
 * metadata, sign-out, error forms and account deletion. Each test creates its own users, so tests
 * do not depend on each other's rows. The fixture helpers send the current API version, which
 * makes "code" in an error body a string the tests can compare; one test leaves the header out to
 * get the older form. Most tests follow one session through several calls, so the order of the
 * requests is part of what they check.
 */
#include "BackendApi.h"
#include "support/TestBackend.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvel::test {
namespace {

const httplib::Headers kApiVersion = {{"X-Supabase-Api-Version", "2024-01-01"}};

class AuthTest : public ::testing::Test {
  protected:
    BackendApi::Reply refresh(const std::string& refreshToken) {
        return api.send("POST", "/auth/v1/token?grant_type=refresh_token", std::nullopt,
                        nlohmann::json{{"refresh_token", refreshToken}}.dump(), kApiVersion);
    }
    BackendApi::Reply user(const std::string& accessToken) {
        return api.send("GET", "/auth/v1/user", accessToken, {}, kApiVersion);
    }
    BackendApi::Reply logout(const std::string& accessToken, const std::string& scope) {
        return api.send("POST", "/auth/v1/logout?scope=" + scope, accessToken, {}, kApiVersion);
    }

    // Declared before `api`, which is built from it; members are initialised in the order of
    // declaration.
    TestBackend backend = TestBackend::fromEnvironment();
    BackendApi api{backend};
};

TEST_F(AuthTest, RefreshRotatesAndARepeatWithinTheReuseIntervalGetsTheSameSuccessor) {
    const auto account = backend.createUser();

    const auto first = refresh(account.refreshToken);
    ASSERT_EQ(first.status, 200) << first.body;
    const auto session = first.json();
    EXPECT_NE(session["refresh_token"], account.refreshToken);
    EXPECT_EQ(session["token_type"], "bearer");
    EXPECT_EQ(session["user"]["id"], account.id);
    EXPECT_EQ(session["expires_in"], 3600);
    EXPECT_EQ(first.headers.find("X-Supabase-Api-Version")->second, "2024-01-01");

    // A client whose reply was lost sends the old token again: it gets the successor, and the
    // session lives on.
    const auto repeat = refresh(account.refreshToken);
    ASSERT_EQ(repeat.status, 200) << repeat.body;
    EXPECT_EQ(repeat.json()["refresh_token"], session["refresh_token"]);
    EXPECT_EQ(user(repeat.json()["access_token"]).status, 200);

    // The successor can still be rotated after the repeat, so handing it out a second time did not
    // use it up.
    const auto next = refresh(session["refresh_token"]);
    ASSERT_EQ(next.status, 200);
    EXPECT_EQ(user(next.json()["access_token"]).status, 200);
}

TEST_F(AuthTest, TwoRefreshesWithOneTokenAtOnceBothGetTheSameSuccessor) {
    const auto account = backend.createUser();
    BackendApi::Reply first;
    BackendApi::Reply second;
    {
        // The threads write to separate replies, and std::jthread joins in its destructor, so the
        // inner block must close before either reply is read. On the server one request rotates
        // the token; the other waits for the row lock, finds the token revoked and is given the
        // live successor.
        std::jthread a([&] { first = refresh(account.refreshToken); });
        std::jthread b([&] { second = refresh(account.refreshToken); });
    }
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(first.json()["refresh_token"], second.json()["refresh_token"]);
    // Had either request been taken for a late reuse, the whole family would be revoked and this
    // refresh would fail.
    EXPECT_EQ(refresh(first.json()["refresh_token"]).status, 200);
}

TEST_F(AuthTest, AReusedRefreshTokenEndsItsWholeFamily) {
    // With an interval of 0 the time since the rotation is already too long at the next request,
    // so the test reaches the reuse branch without waiting.
    const auto account = backend.createUser({.refreshReuseInterval = 0});
    const auto first = refresh(account.refreshToken);
    ASSERT_EQ(first.status, 200);

    const auto reused = refresh(account.refreshToken);
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(reused.json()["code"], "refresh_token_already_used");
    // The successor handed out before is revoked too.
    const auto successor = refresh(first.json()["refresh_token"]);
    // The code is "already used" and not "not found" because revoked tokens keep their rows. The
    // successor has no live child of its own, so it takes the same branch.
    EXPECT_EQ(successor.status, 400);
    EXPECT_EQ(successor.json()["code"], "refresh_token_already_used");

    const auto unknown = refresh("no-such-token");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.json()["code"], "refresh_token_not_found");
}

TEST_F(AuthTest, ShortLivedTokensExpireForTheAuthServerButRefreshedOnesLast) {
    // The two lifetimes are set apart on purpose: the first access token is expired from the
    // start, while those issued by a refresh last 120 seconds. The auth routes verify without
    // leeway, so one second in the past is enough.
    const auto account = backend.createUser({.expiresIn = -1, .refreshedExpiresIn = 120});
    const auto expired = user(account.accessToken);
    EXPECT_EQ(expired.status, 403);
    EXPECT_EQ(expired.json()["code"], "bad_jwt");

    const auto refreshed = refresh(account.refreshToken);
    ASSERT_EQ(refreshed.status, 200);
    EXPECT_EQ(refreshed.json()["expires_in"], 120);
    EXPECT_EQ(user(refreshed.json()["access_token"]).status, 200);
}

TEST_F(AuthTest, MetadataUpdatesMergeIntoTheUserRecord) {
    const auto account = backend.createUser({.userMetadata = {{"name", "Ada"}, {"old", 1}}});
    // Covers the three cases of the merge in one request: "name" is not sent and stays,
    // "product_tour" is new and is added, "old" is sent as null and disappears.
    const auto updated = api.send(
        "PUT", "/auth/v1/user", account.accessToken,
        R"({"data":{"product_tour":{"completed":true,"version":1},"old":null}})", kApiVersion);
    ASSERT_EQ(updated.status, 200) << updated.body;
    const nlohmann::json expected = {{"name", "Ada"},
                                     {"product_tour", {{"completed", true}, {"version", 1}}}};
    EXPECT_EQ(updated.json()["user_metadata"], expected);
    // Read again in a separate request to show that the change was committed and not just echoed
    // in the reply.
    EXPECT_EQ(user(account.accessToken).json()["user_metadata"], expected);

    // A user stored without an e-mail still gets the field, as an empty string and not as null.
    const auto noEmail = backend.createUser({.email = std::nullopt});
    EXPECT_EQ(user(noEmail.accessToken).json()["email"], "");
}

TEST_F(AuthTest, SignOutEndsOneSessionOrAllOfThem) {
    // Three sessions of one user: the local sign-out must end the tablet's alone, and the global
    // one must then end the laptop's although the desktop asked for it.
    const auto laptop = backend.createUser();
    const auto desktop = backend.createSession(laptop.id, {});
    const auto tablet = backend.createSession(laptop.id, {});

    ASSERT_EQ(logout(tablet.accessToken, "local").status, 204);
    EXPECT_EQ(user(tablet.accessToken).json()["code"], "session_not_found");
    EXPECT_EQ(user(laptop.accessToken).status, 200);
    // Sign-out deletes the session row, so its refresh token is reported as unknown; a token that
    // was merely revoked would be "already used".
    EXPECT_EQ(refresh(tablet.refreshToken).json()["code"], "refresh_token_not_found");

    // Signing out everywhere from one device ends the others too.
    ASSERT_EQ(logout(desktop.accessToken, "global").status, 204);
    const auto gone = user(laptop.accessToken);
    EXPECT_EQ(gone.status, 403);
    EXPECT_EQ(gone.json()["code"], "session_not_found");
    EXPECT_EQ(refresh(laptop.refreshToken).json()["code"], "refresh_token_not_found");
    // The access token itself stays valid for data until it expires, as on the hosted backend.
    EXPECT_EQ(api.get("/rest/v1/workspaces?select=*", laptop.accessToken).status, 200);
}

TEST_F(AuthTest, ErrorBodiesFollowTheRequestedApiVersion) {
    const auto account = backend.createUser();
    // The extra character spoils the signature, so this is the general verification failure and
    // not expiry.
    const auto current = user(account.accessToken + "x");
    EXPECT_EQ(current.status, 403);
    EXPECT_EQ(current.json()["code"], "bad_jwt");
    EXPECT_TRUE(current.json()["message"].is_string());

    // Without the version header the same failure comes in the older form: "code" is the numeric
    // HTTP status, and the text code moves to "error_code".
    const auto legacy = api.send("GET", "/auth/v1/user", account.accessToken + "x");
    EXPECT_EQ(legacy.status, 403);
    EXPECT_EQ(legacy.json()["code"], 403);
    EXPECT_EQ(legacy.json()["error_code"], "bad_jwt");
    EXPECT_TRUE(legacy.json()["msg"].is_string());
}

TEST_F(AuthTest, DeleteAccountRemovesTheUserAndEverythingOfIt) {
    const auto account = backend.createUser();
    const auto other = backend.createUser();
    const nlohmann::json row = {{"id", "6F9619FF-8B86-D011-B42D-00C04FC96401"},
                                {"name", "Website"},
                                {"color_hex", "3B82F6"},
                                {"updated_at", "2025-03-07T10:00:00.000Z"},
                                {"workspace_id", account.personalWorkspaceId}};
    // The body is an array of rows. json::array() is spelled out because braces around a single
    // JSON value can also be taken as a copy of that value.
    ASSERT_EQ(api.send("POST", "/rest/v1/projects", account.accessToken,
                       nlohmann::json::array({row}).dump())
                  .status,
              201);

    // Both refused calls come before the real one, and this one uses the other user's altered
    // token. The function answers 401 for a bad token, where the auth routes answer 403.
    EXPECT_EQ(api.send("POST", "/functions/v1/delete-account", other.accessToken + "x").status,
              401);
    EXPECT_EQ(api.send("POST", "/functions/v1/delete-account", std::nullopt).status, 401);
    const auto deleted = api.send("POST", "/functions/v1/delete-account", account.accessToken);
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_TRUE(deleted.hasValidJson());

    EXPECT_EQ(refresh(account.refreshToken).json()["code"], "refresh_token_not_found");
    // A push with the still unexpired token cannot bring the rows back: the user is gone.
    const auto again = api.send("POST", "/rest/v1/projects", account.accessToken,
                                nlohmann::json::array({row}).dump());
    EXPECT_EQ(again.status, 409) << again.body;
    // 23503 is PostgreSQL's code for a foreign key violation: the row refers to something that no
    // longer exists.
    EXPECT_EQ(again.json()["code"], "23503");
    // Reading with the old token yields an empty list, so the project went with the account.
    EXPECT_EQ(api.get("/rest/v1/projects?select=*", account.accessToken).json(),
              nlohmann::json::array());
    // The second account proves that the deletion stopped at its own user.
    EXPECT_EQ(user(other.accessToken).status, 200);
}

}  // namespace
}  // namespace quorvel::test
