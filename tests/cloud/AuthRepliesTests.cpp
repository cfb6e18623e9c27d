/*
 * Checks how two kinds of outside input are read without a server: error replies, which become
 * typed exceptions, and stored session records, which must count as no session when they cannot be
 * read. Both tests run through a table of inputs, and the trace names the case that failed.
 */
#include <gtest/gtest.h>

#include "CloudFakes.h"
#include "cloud/AuthClient.h"
#include "cloud/BackendError.h"

namespace quorvel {
namespace {

using nlohmann::json;

struct ErrorReplyCase {
    const char* name;
    int status;
    const char* apiVersion;  // nullptr: header absent
    const char* body;
    const char* code;  // nullptr: a weak-password error
    const char* message;
};

// From version 2024-01-01 on the code is read from code, before that or without a version from
// error_code. So the 2023-12-31 reply gives x, not bad_jwt. Without a usable code the result is
// unexpected_failure, and without a message HTTP and the status.
TEST(AuthErrorReply, ReadsTheCodeTheApiVersionPromisesAndTheFirstMessageField) {
    const ErrorReplyCase cases[] = {
        {"versioned code", 403, "2024-01-01", R"({"code":"session_not_found","msg":"gone"})",
         "session_not_found", "gone"},
        {"newer version", 400, "2025-06-01", R"({"code":"bad_jwt","message":"m"})", "bad_jwt", "m"},
        {"no version: error_code", 400, nullptr,
         R"({"code":400,"error_code":"bad_json","error_description":"d"})", "bad_json", "d"},
        {"no version ignores code", 400, nullptr, R"({"code":"bad_jwt","error":"e"})",
         "unexpected_failure", "e"},
        {"old version", 400, "2023-12-31", R"({"code":"bad_jwt","error_code":"x"})", "x",
         "HTTP 400"},
        {"not JSON", 502, "2024-01-01", "<html>", "unexpected_failure", "HTTP 502"},
        {"weak password", 422, "2024-01-01",
         R"({"code":"weak_password","msg":"w","weak_password":{"reasons":["length",3]}})", nullptr,
         "w"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse response{.status = c.status, .headers = {}, .body = c.body};
        if (c.apiVersion) {
            response.headers.emplace_back("x-supabase-api-version", c.apiVersion);
        }
        try {
            // Rethrowing lets the handlers pick by the exception's real type.
            // AuthWeakPasswordError must not derive from AuthApiError, or the first handler would
            // catch it.
            std::rethrow_exception(authErrorFromResponse(response));
        } catch (const AuthApiError& error) {
            // Stops the test before a null pointer is compared with a string.
            ASSERT_NE(c.code, nullptr);
            EXPECT_EQ(error.code, c.code);
            EXPECT_EQ(error.status, c.status);
            EXPECT_STREQ(error.what(), c.message);
        } catch (const AuthWeakPasswordError& error) {
            EXPECT_EQ(c.code, nullptr);
            EXPECT_EQ(error.reasons, std::vector<std::string>{"length"});
        }
    }
}

TEST(StoredSession, AnUnreadableRecordIsNoSession) {
    const char* records[] = {"not json", "{}", R"({"accessToken":"a"})",
                             R"({"accessToken":"a","tokenType":"bearer","expiresIn":1,)"
                             R"("expiresAt":1,"refreshToken":"r","user":{"id":"x"}})"};
    for (const char* record : records) {
        SCOPED_TRACE(record);
        auto storage = std::make_shared<test::MemoryAuthStorage>();
        const auto config = *BackendConfig::make("http://127.0.0.1:1", "pk");
        storage->store(config.sessionStorageKey,
                       {record, record + std::char_traits<char>::length(record)});
        // There is no transport, so session() has to fail on the missing session before it tries a
        // request.
        auto client = std::make_shared<AuthClient>(config, nullptr, storage,
                                                   std::make_shared<test::FakeClock>(0));
        EXPECT_FALSE(client->hasSession());
        EXPECT_THROW(client->session(), AuthSessionMissingError);
    }
}

}  // namespace
}  // namespace quorvel
