/*
 * Checks the backend client and its curl transport by sending real HTTP requests to servers on the
 * loopback interface. A client is built from a key lookup, a session store, a transport and a
 * clock. Its requests go through the transport to a server that records them, so the tests can
 * inspect what was actually sent. Failures come back as exceptions, which the error mapper turns
 * into the application's error cases. The transport is also driven directly for loading, aborting,
 * timeouts, header checks and size limits. The loading test needs a process in which libcurl is
 * not yet mapped.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "FakeAuthServer.h"
#include "cloud/BackendError.h"
#include "cloud/SupabaseClient.h"
#include "cloud/SupabaseErrorMapper.h"
#include "core/ports/BundleInfo.h"
#include "platform/BundleInfoFile.h"
#include "platform/http/CurlHttpTransport.h"
#include "support/Fakes.h"
#include "support/TestConditions.h"

// The HTTP library under the tests' servers and the backend's control client is Debian's build,
// not compiled for ThreadSanitizer: its own hand-offs between its threads are invisible to it.
// Only the memory calls made from inside that library are ignored; our code stays checked.
extern "C" const char* __tsan_default_suppressions() {
    // The sanitizer runtime looks this function up by its C name, hence the extern "C". The
    // pattern is matched against the library's file name including its version, so a build against
    // another httplib version needs another pattern.
    return "called_from_lib:libcpp-httplib.so.0.11\n";
}

namespace quorvel {
namespace {

using nlohmann::json;

// Fake clocks start at this fixed time, so no result depends on the time of day of the machine.
constexpr double kClientNow = 1797415200.0;

struct ConfigCase {
    const char* url;
    const char* storageKey;  // nullptr: no client
};

TEST(MakeSupabaseClient, BuildsOnlyForAnHttpAddressWithAHost) {
    const ConfigCase cases[] = {
        {"https://abcd.supabase.co", "sb-abcd-auth-token"},
        {"https://abcd.supabase.co/", "sb-abcd-auth-token"},
        {"http://127.0.0.1:54321", "sb-127-auth-token"},
        {"HTTPS://Abcd.example.org", "sb-Abcd-auth-token"},
        {"https://.abcd.example.org", "sb-abcd-auth-token"},
        {"http://[::1]:8080", "sb-::1-auth-token"},
        {"not a url", nullptr},
        {"abcd.supabase.co", nullptr},
        {"ftp://abcd.supabase.co", nullptr},
        {"https://", nullptr},
        {"https://:443", nullptr},
        {"https://abcd.supabase.co:port", nullptr},
        {"https://abcd.supabase.co?x=1", nullptr},
        {" https://abcd.supabase.co", nullptr},
        {"https://user@abcd.supabase.co", nullptr},
        // Plain http only to this machine: elsewhere the tokens would cross the network readable.
        {"http://localhost:54321", "sb-localhost-auth-token"},
        {"http://127.1.2.3", "sb-127-auth-token"},
        {"http://abcd.supabase.co", nullptr},
        {"http://192.168.1.20:54321", nullptr},
        {"http://[fd00::1]:8080", nullptr},
        {"http://127.0.0.1.example.org", nullptr},
    };
    auto clock = std::make_shared<test::FakeClock>(kClientNow);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto client = makeSupabaseClient(
            [&](std::string_view key) -> std::optional<std::string> {
                // Any other key gets a usable value, so the address alone decides whether a client
                // is built.
                return key == "SUPABASE_URL" ? c.url : "pk";
            },
            std::make_shared<test::MemoryAuthStorage>(), std::make_shared<CurlHttpTransport>(),
            clock);
        // Must be an ASSERT: it leaves the test on a mismatch, so the comparison below never
        // receives a null storageKey.
        ASSERT_EQ(client != nullptr, c.storageKey != nullptr);
        if (client) {
            EXPECT_EQ(client->config().sessionStorageKey, c.storageKey);
            EXPECT_EQ(client->config().restUrl().find("//rest"), std::string::npos);
        }
    }
    // A good address is not enough: without the publishable key there is no client either.
    auto noKey = makeSupabaseClient(
        [](std::string_view key) -> std::optional<std::string> {
            if (key == "SUPABASE_URL") {
                return "https://abcd.supabase.co";
            }
            return std::nullopt;
        },
        std::make_shared<test::MemoryAuthStorage>(), std::make_shared<CurlHttpTransport>(), clock);
    EXPECT_EQ(noKey, nullptr);
    // The key goes into two headers of every request.
    auto brokenKey = makeSupabaseClient(
        [](std::string_view key) -> std::optional<std::string> {
            // The CR LF would end the header line and make X-Injected a header of its own. Such a
            // key is refused when the client is built, before a request exists.
            return key == "SUPABASE_URL" ? "https://abcd.supabase.co" : "pk\r\nX-Injected: 1";
        },
        std::make_shared<test::MemoryAuthStorage>(), std::make_shared<CurlHttpTransport>(), clock);
    EXPECT_EQ(brokenKey, nullptr);
}

// Takes the whole path a configuration takes: JSON is written to a file, read back by
// readBundleInfo and handed to the client through the same kind of lookup as above. A CHANGE-ME
// address, an empty key and a key that is a number each count as not configured.
TEST(MakeSupabaseClient, ReadsTheBuildConfigurationWithItsPlaceholderRule) {
    const std::filesystem::path file =
        std::filesystem::path(::testing::TempDir()) / "orbenu-cloud-info.json";
    struct InfoCase {
        json info;
        bool client;
    };
    // nlohmann::json turns a brace list of pairs that start with a string into an object, so the
    // inner braces of each row are one JSON object and the last value is the expected outcome.
    const InfoCase cases[] = {
        {{{"SUPABASE_URL", "https://abcd.example.co"}, {"SUPABASE_PUBLISHABLE_KEY", "pk"}}, true},
        {{{"SUPABASE_URL", "https://CHANGE-ME.example.co"}, {"SUPABASE_PUBLISHABLE_KEY", "pk"}},
         false},
        {{{"SUPABASE_URL", "https://abcd.example.co"}, {"SUPABASE_PUBLISHABLE_KEY", ""}}, false},
        {{{"SUPABASE_URL", "https://abcd.example.co"}, {"SUPABASE_PUBLISHABLE_KEY", 7}}, false},
        // Configured as far as the build is concerned, but no address: no client.
        {{{"SUPABASE_URL", "https://abcd example.co"}, {"SUPABASE_PUBLISHABLE_KEY", "pk"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info.dump());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read. Opening it truncates, so a short case keeps no tail of a
        // longer one before it.
        std::ofstream(file) << c.info.dump();
        const BundleInfo info = readBundleInfo(file);
        // The lambda refers to info, which is declared before the client and so is destroyed after
        // it.
        auto client = makeSupabaseClient([&](std::string_view key) { return info.string(key); },
                                         std::make_shared<test::MemoryAuthStorage>(),
                                         std::make_shared<CurlHttpTransport>(),
                                         std::make_shared<test::FakeClock>(kClientNow));
        EXPECT_EQ(client != nullptr, c.client);
    }
    std::filesystem::remove(file);
}

// One client wired to a fake authentication server, with both on the same settable clock. Each
// test gets its own set, so sessions, planned failures and recorded requests do not leak from one
// test into the next.
class BackendClientTest : public ::testing::Test {
  protected:
    BackendClientTest()
        : clock(std::make_shared<test::FakeClock>(kClientNow)),
          server(*clock),
          storage(std::make_shared<test::MemoryAuthStorage>()),
          client(makeSupabaseClient(
              [this](std::string_view key) -> std::optional<std::string> {
                  // The extra slash makes the fixture cover address joining as well: the tests
                  // look requests up under /rest/v1/things, with single slashes.
                  return key == "SUPABASE_URL" ? server.url() + "/" : "pk_test";
              },
              storage, std::make_shared<CurlHttpTransport>(), clock,
              test::settableAuthOptions(clock))) {}

    // Puts a session into the store as the JSON bytes a client would have left there, under the
    // key that client reads. A short lifetime makes the next request refresh first; a test that
    // stores nothing runs signed out.
    void storeSession(double lifetime) {
        const std::string record = server.storedRecord(server.startSession(), lifetime).dump();
        storage->store(client->config().sessionStorageKey, {record.begin(), record.end()});
    }

    // ASSERT cannot be used in a function that returns a value. An empty list is therefore
    // recorded as a failure and answered with a blank request, since back() on an empty vector is
    // undefined.
    test::SeenRequest lastRestRequest() {
        auto seen = server.server().requestsTo("/rest/v1/things");
        EXPECT_FALSE(seen.empty());
        return seen.empty() ? test::SeenRequest{} : seen.back();
    }

    // The order of these members matters, because they are initialised in it: the server is built
    // from the clock, and the client's lookup calls server.url(). Destruction runs the other way,
    // so the fixture lets go of the client first.
    std::shared_ptr<test::FakeClock> clock;
    test::FakeAuthServer server;
    std::shared_ptr<test::MemoryAuthStorage> storage;
    std::shared_ptr<SupabaseClient> client;
};

TEST_F(BackendClientTest, SignedOutRequestsCarryTheKeyAndEveryValueIsEncoded) {
    RestQuery query("things");
    // The note holds characters that mean something in a query string. Sent raw, the & would start
    // a new parameter and the + would be read as a space.
    query.select("*")
        .eq("note", "a&b=c d,\"e\"+f%")
        .in("id", {"A", "b,c", "q\"x"})
        .order("updated_at.asc.nullslast,id.asc.nullslast")
        .range(2000, 1000)
        .columns({"z", "a"});
    client->rest("GET", query);
    const auto seen = lastRestRequest();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.header("authorization"), "Bearer pk_test");
    EXPECT_EQ(seen.header("apikey"), "pk_test");
    EXPECT_EQ(seen.header("accept"), "application/json");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_FALSE(seen.header("x-client-info").empty());
    EXPECT_TRUE(seen.header("x-supabase-api-version").empty());
    // These are the values after the server's decoding. List items are quoted only where needed: A
    // stays bare, b,c gets quotes, and the quote in q"x is also escaped with a backslash.
    // range(2000, 1000) becomes offset 2000 and limit 1000, and the columns come out quoted and
    // sorted. Comparing whole maps also proves that no further parameter was sent.
    const std::multimap<std::string, std::string> expected{
        {"select", "*"},
        {"note", "eq.a&b=c d,\"e\"+f%"},
        {"id", R"(in.(A,"b,c","q\"x"))"},
        {"order", "updated_at.asc.nullslast,id.asc.nullslast"},
        {"offset", "2000"},
        {"limit", "1000"},
        {"columns", R"("a","z")"},
    };
    EXPECT_EQ(seen.query, expected);
}

TEST_F(BackendClientTest, SignedInRequestsCarryAFreshAccessToken) {
    // So little lifetime is left that the client must refresh before it sends, which the count of
    // one refresh call confirms.
    storeSession(10);
    client->rest("GET", RestQuery("things"));
    EXPECT_EQ(server.refreshCalls(), 1);
    EXPECT_EQ(lastRestRequest().header("authorization"),
              "Bearer " + client->auth().session().accessToken);
    // Signing in changes only the authorization header; apikey still carries the publishable key.
    EXPECT_EQ(lastRestRequest().header("apikey"), "pk_test");
}

// Falling back to the key would run the request as a signed-out one, and the caller would take the
// reply for the user's own data. The request must fail instead, with an error that tells a passing
// outage from a session that is gone.
TEST_F(BackendClientTest, ASignedInRequestWithoutASessionFailsInsteadOfGoingOutWithTheKey) {
    storeSession(10);
    // Five failures outlast the three attempts of the quick retry policy, so the refresh gives up.
    server.failRefresh(503, "", 5);
    test::RecordingLogger logger;
    const SupabaseErrorMapper mapper(logger);
    try {
        client->rest("GET", RestQuery("things"));
        // FAIL records the failure and returns from the test. It does not throw, so the handler
        // below cannot swallow it.
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_EQ(mapper.map(error).value(), AppError::Case::serverError);
    }
    // This answer is final, unlike the 503: the refresh token is unknown to the server, so the
    // result is unauthorized and not a server error.
    server.failRefresh(400, R"({"code":"refresh_token_not_found"})", 1);
    try {
        // The second half goes through a function call, since the rule has to hold on that path as
        // well as for REST.
        client->invokeFunction("delete-account");
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_EQ(mapper.map(error).value(), AppError::Case::unauthorized);
    }
    // Both failures must happen before anything is sent, so neither endpoint may have seen a
    // request.
    EXPECT_TRUE(server.server().requestsTo("/rest/v1/things").empty());
    EXPECT_TRUE(server.server().requestsTo("/functions/v1/delete-account").empty());
    EXPECT_TRUE(logger.errors.empty());
}

struct ReplyCase {
    const char* name;
    int status;
    std::map<std::string, std::string> headers;
    const char* body;
    AppError::Case expected;
};

TEST(BackendReplies, ErrorRepliesBecomeTheRightErrors) {
    // A JSON body with a text message is taken as the backend's own error and outranks the status:
    // 404 with a message is a server error, while 404 with unreadable content is a validation
    // failure. Without such a message the status decides, so 429 becomes rateLimited and 502
    // serverError. The pair 42501 and membership_inactive has a case of its own.
    const ReplyCase cases[] = {
        {"PostgREST body",
         403,
         {},
         R"({"code":"42501","message":"membership_inactive"})",
         AppError::Case::workspaceMembershipInactive},
        {"message without code", 404, {}, R"({"message":"x"})", AppError::Case::serverError},
        {"not JSON", 404, {}, "<html>", AppError::Case::validationFailed},
        {"message not text", 400, {}, R"({"message":1})", AppError::Case::validationFailed},
        {"gateway", 502, {}, "", AppError::Case::serverError},
        {"rate limit", 429, {}, "", AppError::Case::rateLimited},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler runs while the client waits and reads c by reference; c is an element of the
        // array above and outlives this server.
        test::LoopbackServer server([&](const test::SeenRequest&, httplib::Response& out) {
            out.status = c.status;
            for (const auto& [name, value] : c.headers) {
                out.set_header(name, value);
            }
            // The content type claims JSON even for the HTML and empty bodies, so the client has
            // to judge the body itself.
            out.set_content(c.body, "application/json");
        });
        auto clock = std::make_shared<test::FakeClock>(kClientNow);
        auto client = makeSupabaseClient(
            [&](std::string_view key) -> std::optional<std::string> {
                return key == "SUPABASE_URL" ? server.url() : "pk";
            },
            std::make_shared<test::MemoryAuthStorage>(), std::make_shared<CurlHttpTransport>(),
            clock);
        test::RecordingLogger logger;
        const SupabaseErrorMapper mapper(logger);
        try {
            client->rest("GET", RestQuery("things"));
            FAIL();
        } catch (const std::exception& error) {
            EXPECT_EQ(mapper.map(error).value(), c.expected);
        }
    }
}

struct FunctionCase {
    const char* name;
    int status;
    bool relay;
    AppError::Case expected;
};

TEST(BackendReplies, FunctionFailuresFollowTheStatusAndTheRelayHeader) {
    // The relay row shows that a 200 is not enough for success: the header alone turns it into a
    // server error.
    const FunctionCase cases[] = {
        {"404", 404, false, AppError::Case::validationFailed},
        {"401", 401, false, AppError::Case::unauthorized},
        {"429", 429, false, AppError::Case::rateLimited},
        {"relay", 200, true, AppError::Case::serverError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LoopbackServer server([&](const test::SeenRequest&, httplib::Response& out) {
            out.status = c.status;
            if (c.relay) {
                out.set_header("x-relay-error", "true");
            }
            // The body is the same in each case and carries no message, which leaves only the
            // status and the header to explain the outcome.
            out.set_content("{}", "application/json");
        });
        auto client = makeSupabaseClient(
            [&](std::string_view key) -> std::optional<std::string> {
                return key == "SUPABASE_URL" ? server.url() : "pk";
            },
            std::make_shared<test::MemoryAuthStorage>(), std::make_shared<CurlHttpTransport>(),
            std::make_shared<test::FakeClock>(kClientNow));
        test::RecordingLogger logger;
        const SupabaseErrorMapper mapper(logger);
        try {
            client->invokeFunction("delete-account");
            FAIL();
        } catch (const std::exception& error) {
            EXPECT_EQ(mapper.map(error).value(), c.expected);
        }
        // Exactly one request also means that a failed call is not repeated, not even after a 429.
        // The ASSERT protects the indexing below.
        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "POST");
        EXPECT_EQ(seen[0].path, "/functions/v1/delete-account");
        // The store is empty, so the call is signed out and carries the publishable key as its
        // bearer token.
        EXPECT_EQ(seen[0].header("authorization"), "Bearer pk");
    }
}

// Linux lists each file mapped into the process, with its path, in /proc/self/maps. The slash in
// the pattern ties the match to the start of a file name. If the list cannot be opened, the loop
// does not run and the answer is false.
bool libcurlMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/libcurl") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A process that never talks to the backend, such as a signed-out app, does not carry libcurl
// and the TLS, SSH and LDAP libraries that come with it.
TEST(CurlHttpTransport, LoadsLibcurlWhenTheFirstRequestGoesOut) {
    // Without this the later checks would prove nothing, since a test that sent a request earlier
    // in the same process could have left the library mapped.
    ASSERT_FALSE(libcurlMapped()) << "something else in this program links libcurl";
    CurlHttpTransport transport;
    // Constructing a transport must not load the library; only sending may.
    EXPECT_FALSE(libcurlMapped());
    // The server is built on cpp-httplib, which does not use libcurl, so a mapping found after the
    // send comes from the transport.
    test::LoopbackServer server([](const test::SeenRequest&, httplib::Response& out) {
        out.set_content("ok", "text/plain");
    });
    const HttpResponse reply = transport.send({.method = "GET", .url = server.url() + "/"});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "ok");
    EXPECT_TRUE(libcurlMapped());
    // A second transport shares the loaded library.
    CurlHttpTransport second;
    EXPECT_EQ(second.send({.method = "GET", .url = server.url() + "/"}).body, "ok");
}

TEST(CurlHttpTransport, AbortEndsARequestStalledOnTheServerAndRefusesLaterOnes) {
    // The server holds its answer for longer than the abort may take, so a send that merely waited
    // for the reply would be noticed.
    test::LoopbackServer stalled([](const test::SeenRequest&, httplib::Response& out) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        out.set_content("late", "text/plain");
    });
    CurlHttpTransport transport;
    std::atomic<bool> failed{false};
    const auto started = std::chrono::steady_clock::now();
    // send blocks until it has a reply or fails, so it runs on its own thread while this one calls
    // abortAll.
    std::thread request([&] {
        try {
            transport.send({.method = "GET", .url = stalled.url() + "/stalled"});
        } catch (const NetworkError&) {
            failed = true;
        }
    });
    // Aborted while the server holds it.
    const auto arrivedBy = started + test::scaled(std::chrono::seconds(10));
    while (stalled.requests().empty() && std::chrono::steady_clock::now() < arrivedBy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(stalled.requests().empty());
    transport.abortAll();
    request.join();
    EXPECT_TRUE(failed) << "the server's late answer came first";
    // Not the server's 3 s: curl looks at the abort at least once a second.
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              test::scaled(std::chrono::milliseconds(2500)));
    // The abort is lasting: it also applies to requests that start after it.
    EXPECT_THROW(transport.send({.method = "GET", .url = stalled.url() + "/again"}), NetworkError);
}

TEST(CurlHttpTransport, TimesOutAndReusesItsConnection) {
    // Only /slow is delayed, by 1500 ms against the 200 ms timeout set below. Other paths answer
    // at once.
    test::LoopbackServer slow([](const test::SeenRequest& request, httplib::Response& out) {
        if (request.path == "/slow") {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        out.set_content(request.header("connection"), "text/plain");
    });
    CurlHttpTransport transport;
    HttpRequest request{.method = "GET", .url = slow.url() + "/slow"};
    request.timeout = std::chrono::milliseconds(200);
    try {
        transport.send(request);
        FAIL();
    } catch (const NetworkError& error) {
        // The error text must not name the host that was called.
        EXPECT_EQ(std::string(error.what()).find("127.0.0.1"), std::string::npos);
    }
    // Several threads at once, then the body and a header of one reply.
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 10; ++j) {
                // The comparison yields 0 or 1, so ok counts the successful replies: 6 threads
                // with 10 requests each give 60.
                ok += transport.send({.method = "GET", .url = slow.url() + "/fast"}).status == 200;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(ok, 60);
    // Each connection has its own remote port, so distinct ports count connections. The 60
    // requests may use at most 6, one for each thread; without reuse there would be far more.
    std::set<int> connections;
    for (const auto& seen : slow.requestsTo("/fast")) {
        connections.insert(seen.remotePort);
    }
    EXPECT_LE(connections.size(), 6u);
    const HttpResponse reply =
        transport.send({.method = "PATCH", .url = slow.url() + "/fast", .body = "{}"});
    EXPECT_EQ(reply.status, 200);
    // A missing header is reported as a null pointer, so this must hold before the dereference.
    // The two spellings show that the lookup ignores letter case.
    ASSERT_NE(reply.header("Content-Type"), nullptr);
    EXPECT_EQ(*reply.header("CONTENT-TYPE"), "text/plain");
}

struct HeaderCase {
    const char* name;
    HttpHeaders headers;
};

TEST(CurlHttpTransport, RefusesAHeaderThatWouldEndEarlyAndStartAnother) {
    test::LoopbackServer server([](const test::SeenRequest&, httplib::Response& out) {
        out.set_content("{}", "text/plain");
    });
    // The NUL row passes the length 4, because a string built from the bare literal would stop at
    // pk. The last row would go out as X-A: b: c, which is a header X-A with another value than
    // intended.
    const HeaderCase cases[] = {
        {"CR LF in a value", {{"Authorization", "Bearer a\r\nX-Injected: 1"}}},
        {"LF alone", {{"Authorization", "Bearer a\nX-Injected: 1"}}},
        {"CR alone", {{"Apikey", "pk\r"}}},
        {"NUL", {{"Apikey", std::string("pk\0x", 4)}}},
        {"colon in a name", {{"X-A: b", "c"}}},
    };
    CurlHttpTransport transport;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(transport.send({.method = "GET", .url = server.url(), .headers = c.headers}),
                     UnsafeRequestError);
    }
    // The refusal comes from the transport itself, before a single request leaves, and not from
    // the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST(CurlHttpTransport, StopsReadingABodyAtItsLimit) {
    test::LoopbackServer server([](const test::SeenRequest& request, httplib::Response& out) {
        if (request.path == "/endless") {
            // What a broken or hostile server may send: nested arrays without end.
            out.set_chunked_content_provider(
                "application/json", [](std::size_t, httplib::DataSink& sink) {
                    static const std::string chunk(64 * 1024, '[');
                    // A false result ends the reply, so the endless body stops once the client has
                    // hung up.
                    return sink.is_writable() && sink.write(chunk.data(), chunk.size());
                });
            return;
        }
        out.set_content(std::string(1024, ' '), "application/json");
    });
    CurlHttpTransport transport;
    // With the default limit: the body would grow until the tracker ran out of memory.
    EXPECT_THROW(transport.send({.method = "GET", .url = server.url() + "/endless"}),
                 OversizedReplyError);
    // The limit is inclusive: a body of 1024 bytes passes with a limit of 1024 and is refused with
    // 1023.
    HttpRequest exact{.method = "GET", .url = server.url() + "/sized"};
    exact.maxReplyBytes = 1024;
    EXPECT_EQ(transport.send(exact).body.size(), 1024u);
    HttpRequest over = exact;
    over.maxReplyBytes = 1023;
    EXPECT_THROW(transport.send(over), OversizedReplyError);
    // The connection is still good for the next request.
    EXPECT_EQ(transport.send(exact).status, 200);
}

struct NestingCase {
    const char* name;
    std::string body;
    int status;
    bool refused;
};

TEST(BackendReplies, ABodyNestedBeyondTheLimitIsRefusedBeforeAnyParse) {
    // Builds valid JSON of a chosen depth: nested(2) is [[]].
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Only brackets outside of strings count towards the depth. In the fourth row a scan that took
    // the escaped quote for the end of the string would count the 500 braces after it. The last
    // row shows that error replies are checked too, although their body is only searched for a
    // message.
    const NestingCase cases[] = {
        {"at the limit", nested(kMaxReplyNesting), 200, false},
        {"one deeper", nested(kMaxReplyNesting + 1), 200, true},
        {"brackets inside a text", R"([{"note":")" + std::string(500, '[') + R"("}])", 200, false},
        {"escaped quote before brackets", R"(["\")" + std::string(500, '{') + R"("])", 200, false},
        {"an error reply", nested(10000), 500, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LoopbackServer server([&](const test::SeenRequest&, httplib::Response& out) {
            out.status = c.status;
            out.set_content(c.body, "application/json");
        });
        auto client = makeSupabaseClient(
            [&](std::string_view key) -> std::optional<std::string> {
                return key == "SUPABASE_URL" ? server.url() : "pk";
            },
            std::make_shared<test::MemoryAuthStorage>(), std::make_shared<CurlHttpTransport>(),
            std::make_shared<test::FakeClock>(kClientNow));
        // Both ways out are checked: a reply that gets through must not be marked refused, and a
        // refusal must be. Any other exception leaves the test and fails it.
        try {
            client->rest("GET", RestQuery("things"));
            EXPECT_FALSE(c.refused);
        } catch (const OversizedReplyError&) {
            EXPECT_TRUE(c.refused);
        }
    }
}

}  // namespace
}  // namespace quorvel
