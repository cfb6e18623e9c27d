/*
 * Checks the HTTP requests that the project, time entry and workspace stores send, and how replies
 * turn into errors. The fixture runs the stores over a real curl transport against a loopback
 * server, whose handler makes up rows for reads and echoes writes. A test sets the row count, row
 * maker or write reply, calls a store, then inspects the recorded requests. The server's threads
 * share those settings, so the functions and the fixed reply sit behind a mutex and the row count
 * is atomic. The last test needs no server and covers a failed connection.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "CloudFakes.h"
#include "LoopbackServer.h"
#include "cloud/IsoDate.h"
#include "cloud/RejectedWrite.h"
#include "cloud/SupabaseProjectStore.h"
#include "cloud/SupabaseTimeEntryStore.h"
#include "cloud/SupabaseWorkspaceStore.h"
#include "platform/http/CurlHttpTransport.h"
#include "support/Fakes.h"

namespace quorvel {
namespace {

using nlohmann::json;

const Uuid kUser = Uuid::fromLiteral("0A1B2C3D-0000-4000-8000-000000000001");
const Uuid kWorkspace = Uuid::fromLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");

// Padding i to twelve digits makes the ids sort as text in numeric order and lets the server read
// the row number back out of a page filter. Every row has the same updated_at, so only the id can
// separate rows when paging.
json projectRow(int i) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    return {{"id", id},
            {"user_id", "0a1b2c3d-0000-4000-8000-000000000001"},
            {"name", "P" + std::to_string(i)},
            {"color_hex", "FF8800"},
            {"is_default", false},
            {"is_archived", false},
            {"customer", ""},
            {"notes", ""},
            {"updated_at", "2026-12-16T10:00:00+00:00"},
            {"workspace_id", "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"}};
}

/// The stores over a loopback server that answers GETs with rows from `total` and every write
/// with `writeStatus(request)` (201 by default).
class StoreRequestTest : public ::testing::Test {
  protected:
    // Reads are built by the row maker. A write gets the fixed reply if one is set, otherwise the
    // status from writeStatus with an echo of the row. The handler checks nothing, so a test has
    // to assert on the recorded requests.
    StoreRequestTest()
        : server([this](const test::SeenRequest& request, httplib::Response& out) {
              std::function<json(int)> rowMaker;
              std::function<int(const test::SeenRequest&)> status;
              {
                  // Set by the test thread between requests; the server's threads read them.
                  std::lock_guard lock(behaviourMutex);
                  // Copied so that the lock is released before either function runs.
                  rowMaker = makeRow;
                  status = writeStatus;
              }
              if (request.method == "GET") {
                  // Every row has the same last change, so a page after row n starts at n + 1.
                  const std::string after = request.queryValue("or");
                  // The filter ends in the last twelve digits of an id and two closing brackets,
                  // 14 characters in all. One ending in 000000000999)) gives 999, so the page
                  // starts at row 1000.
                  const std::size_t start =
                      after.empty() ? 0 : std::stoul(after.substr(after.size() - 14, 12)) + 1;
                  json page = json::array();
                  // Sends at most 1000 rows whatever limit was asked for, and ignores filters such
                  // as user_id. With a total of 1000 and a start of 1000 the loop does not run and
                  // the page is an empty array.
                  for (std::size_t i = start; i < std::min<std::size_t>(total, start + 1000); ++i) {
                      page.push_back(rowMaker(static_cast<int>(i)));
                  }
                  out.set_content(page.dump(), "application/json");
                  return;
              }
              std::optional<std::pair<int, std::string>> fixed;
              {
                  std::lock_guard lock(behaviourMutex);
                  fixed = writeReply;
              }
              if (fixed) {
                  out.status = fixed->first;
                  out.set_content(fixed->second, "application/json");
                  return;
              }
              out.status = status ? status(request) : 201;
              // A written row comes back as the representation.
              json written = json::array();
              // The body of a PATCH has no id, so it is taken from the query, where substr(3)
              // drops the leading "eq.". A DELETE matches neither branch and is answered with an
              // empty array.
              if (request.method == "PATCH") {
                  written.push_back({{"id", request.queryValue("id").substr(3)}});
              } else if (request.method == "POST") {
                  written = json::parse(request.body);
              }
              out.set_content(
                  out.status < 300 ? written.dump() : R"({"code":"23505","message":"dup"})",
                  "application/json");
          }),
          logger(std::make_shared<test::RecordingLogger>()),
          client(makeSupabaseClient(
              [this](std::string_view key) -> std::optional<std::string> {
                  return key == "SUPABASE_URL" ? server.url() : "pk";
              },
              std::make_shared<test::MemoryAuthStorage>(), std::make_shared<CurlHttpTransport>(),
              std::make_shared<test::FakeClock>(1797415200.0))) {}

    void setRows(std::function<json(int)> maker) {
        std::lock_guard lock(behaviourMutex);
        makeRow = std::move(maker);
    }
    void setWriteStatus(std::function<int(const test::SeenRequest&)> status) {
        std::lock_guard lock(behaviourMutex);
        writeStatus = std::move(status);
    }
    /// Every write from now on answers with this status and body.
    void setWriteReply(int status, std::string body) {
        std::lock_guard lock(behaviourMutex);
        writeReply = std::make_pair(status, std::move(body));
    }

    // Atomic because the handler reads it without the mutex. At zero, every read gets an empty
    // page.
    std::atomic<std::size_t> total{0};
    std::mutex behaviourMutex;
    std::function<json(int)> makeRow = projectRow;
    std::function<int(const test::SeenRequest&)> writeStatus;
    std::optional<std::pair<int, std::string>> writeReply;
    // Declared after the settings its handler reads and before the client that asks for its URL.
    // Members are destroyed in reverse order, so the settings outlive the server.
    test::LoopbackServer server;
    std::shared_ptr<test::RecordingLogger> logger;
    std::shared_ptr<SupabaseClient> client;
};

// A page with fewer than 1000 rows is taken as the last. So 999 rows need one request, while 1000
// rows need a second one that comes back empty, and 2500 rows need three.
TEST_F(StoreRequestTest, ProjectsArePagedByAThousandInAStableOrder) {
    SupabaseProjectStore store(client, logger);
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 1},    {1, 1},    {999, 1},
                                                         {1000, 2}, {1001, 2}, {2500, 3}};
    for (const auto& [rows, requests] : cases) {
        SCOPED_TRACE(rows);
        total = rows;
        server.clearRequests();
        EXPECT_EQ(store.fetchAll().size(), rows);
        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), requests);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].path, "/rest/v1/projects");
            std::multimap<std::string, std::string> expected{
                {"select", "*"},
                {"order", "updated_at.asc.nullslast,id.asc.nullslast"},
                {"limit", "1000"}};
            if (i > 0) {
                // After the last row of the page before, as the backend wrote its values.
                const json last = projectRow(static_cast<int>(i * 1000 - 1));
                const std::string stamp = "\"" + last["updated_at"].get<std::string>() + "\"";
                expected.emplace("or", "(updated_at.gt." + stamp + ",and(updated_at.eq." + stamp +
                                           ",id.gt." + last["id"].get<std::string>() + "))");
            }
            EXPECT_EQ(seen[i].query, expected);
            EXPECT_TRUE(seen[i].header("prefer").empty());
        }
    }
}

// Rows 0 to 999 fill the first page, so row 1200 is on the second. Its null customer makes the
// whole call throw, and the thousand good rows already read are not returned.
TEST_F(StoreRequestTest, ABadRowOnALaterPageFailsTheWholeFetchWithOneLogLine) {
    SupabaseProjectStore store(client, logger);
    total = 1500;
    setRows([](int i) {
        json row = projectRow(i);
        if (i == 1200) {
            row["customer"] = nullptr;
        }
        return row;
    });
    try {
        store.fetchAll();
        // Records a failure and returns without throwing an AppError, so the catch below cannot
        // hide it.
        FAIL();
    } catch (const AppError& error) {
        EXPECT_EQ(error.value(), AppError::Case::unknown);
    }
    EXPECT_EQ(logger->errors.size(), 1u);
}

// The insert leaves rows whose id already exists as they are, so edits to those arrive only
// through the PATCH sent for each row afterwards. The first failure stops the sequence: after the
// 409 on row 2, row 3 gets no PATCH.
TEST_F(StoreRequestTest, ProjectUpsertInsertsIgnoringDuplicatesThenUpdatesEachRowInOrder) {
    SupabaseProjectStore store(client, logger);
    std::vector<ProjectRemoteDTO> rows;
    for (int i = 1; i <= 3; ++i) {
        rows.push_back(ProjectRemoteDTO::fromJson(projectRow(i)));
    }
    store.upsert({});
    EXPECT_TRUE(server.requests().empty());

    setWriteStatus([](const test::SeenRequest& r) {
        return r.method == "PATCH" && r.queryValue("id").ends_with("000000000002") ? 409 : 201;
    });
    try {
        store.upsert(rows);
        FAIL();
    } catch (const AppError& error) {
        EXPECT_EQ(error.value(), AppError::Case::validationFailed);
    }
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);  // the insert, the first update, the failing second
    EXPECT_EQ(seen[0].method, "POST");
    const std::multimap<std::string, std::string> insertQuery{
        {"on_conflict", "id"},
        {"columns",
         R"("color_hex","customer","id","is_archived","is_default","name","notes","updated_at","user_id","workspace_id")"}};
    EXPECT_EQ(seen[0].query, insertQuery);
    EXPECT_EQ(seen[0].header("prefer"), "resolution=ignore-duplicates,return=representation");
    const json body = json::parse(seen[0].body);
    ASSERT_EQ(body.size(), 3u);
    EXPECT_EQ(body[0]["id"], "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(body[0]["user_id"], "0A1B2C3D-0000-4000-8000-000000000001");
    EXPECT_EQ(body[0]["updated_at"], "2026-12-16T10:00:00.000Z");
    // Request i updates the row at rows[i - 1], because the insert takes index 0 of the requests.
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(seen[i].method, "PATCH");
        EXPECT_EQ(seen[i].queryValue("id"),
                  "eq.00000000-0000-4000-8000-00000000000" + std::to_string(i));
        EXPECT_EQ(seen[i].query.size(), 1u);
        EXPECT_EQ(seen[i].header("prefer"), "return=representation");
        EXPECT_EQ(json::parse(seen[i].body), rows[i - 1].editableFieldsJson());
    }
}

json entryRow(int i) {
    char id[40];
    std::snprintf(id, sizeof id, "10000000-0000-4000-8000-%012d", i);
    return {{"id", id},
            {"user_id", "0a1b2c3d-0000-4000-8000-000000000001"},
            {"project_id", "00000000-0000-0000-0000-000000000001"},
            {"day", "2026-12-16"},
            {"start_time", "2026-12-16T08:00:00.5+00:00"},
            {"end_time", nullptr},
            {"source", "automatic"},
            {"note", nullptr},
            {"updated_at", "2026-12-16T09:00:00.123457+00:00"},
            {"deleted_at", nullptr},
            {"workspace_id", "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"}};
}

// Unlike projects, entries are written by a single POST that merges into existing rows, with no
// update per row afterwards.
TEST_F(StoreRequestTest, TimeEntriesArePagedForTheUserAndWrittenInOneMergingUpsert) {
    SupabaseTimeEntryStore store(client, logger);
    setRows(entryRow);
    total = 1000;
    EXPECT_EQ(store.fetchAll(kUser).size(), 1000u);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, "/rest/v1/time_entries");
    EXPECT_EQ(seen[1].queryValue("user_id"), "eq.0A1B2C3D-0000-4000-8000-000000000001");
    // The filter must repeat all six digits of the fraction. Cut to the .123 that the stores
    // write, it would lie before the rows already read, and they would be fetched again.
    EXPECT_EQ(seen[1].queryValue("or"),
              "(updated_at.gt.\"2026-12-16T09:00:00.123457+00:00\",and(updated_at.eq."
              "\"2026-12-16T09:00:00.123457+00:00\",id.gt.10000000-0000-4000-8000-000000000999))");
    EXPECT_EQ(seen[1].query.size(), 5u);

    server.clearRequests();
    store.upsert({});
    EXPECT_TRUE(server.requests().empty());
    json closed = entryRow(1);
    closed["end_time"] = "2026-12-16T09:00:00+00:00";
    closed["note"] = "n";
    store.upsert({TimeEntryRemoteDTO::fromJson(entryRow(0)), TimeEntryRemoteDTO::fromJson(closed)});
    seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    // The column list is the union over both rows: end_time and note come from the closed entry
    // alone, while deleted_at is null in both and so is not listed.
    EXPECT_EQ(
        seen[0].query,
        (std::multimap<std::string, std::string>{
            {"columns",
             R"("day","end_time","id","note","project_id","source","start_time","updated_at","user_id","workspace_id")"}}));
    EXPECT_EQ(seen[0].header("prefer"), "resolution=merge-duplicates,return=representation");
    const json body = json::parse(seen[0].body);
    // The running entry leaves the key out instead of sending null, although the column list names
    // it.
    EXPECT_FALSE(body[0].contains("end_time"));
    EXPECT_FALSE(body[0].contains("deleted_at"));
    EXPECT_EQ(body[1]["end_time"], "2026-12-16T09:00:00.000Z");
}

// RejectedWriteError marks a refusal of the row itself, unlike a failed session or service, which
// says nothing about the row. The 401 and the row-level security 403 both give unauthorized, so
// only the type of the error tells them apart.
TEST_F(StoreRequestTest, AWriteIsRefusedForItsRowOnlyWhenTheReplySaysSo) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        AppError::Case expected;
        bool refused;
    };
    const Case cases[] = {
        // Row-level security hides the row from the update, or the write came back without it.
        {"nothing written", 200, "[]", AppError::Case::unauthorized, true},
        {"inactive membership", 403, R"({"code":"42501","message":"membership_inactive"})",
         AppError::Case::workspaceMembershipInactive, true},
        {"row-level security", 403,
         R"({"code":"42501","message":"new row violates row-level security policy"})",
         AppError::Case::unauthorized, true},
        {"check constraint", 400, R"({"code":"23514","message":"violates check constraint"})",
         AppError::Case::validationFailed, true},
        {"expired token", 401, R"({"code":"PGRST301","message":"JWT expired"})",
         AppError::Case::unauthorized, false},
        {"rate limited", 429, "", AppError::Case::rateLimited, false},
        {"server down", 503, R"({"message":"down"})", AppError::Case::serverError, false},
    };
    SupabaseProjectStore projects(client, logger);
    SupabaseTimeEntryStore entries(client, logger);
    const std::function<void()> writes[] = {
        [&] { projects.upsert({ProjectRemoteDTO::fromJson(projectRow(1))}); },
        [&] { entries.upsert({TimeEntryRemoteDTO::fromJson(entryRow(1))}); },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setWriteReply(c.status, c.body);
        for (const auto& write : writes) {
            try {
                write();
                FAIL();
            } catch (const AppError& error) {
                EXPECT_EQ(error.value(), c.expected);
                // Catching by reference keeps the thrown object's own type, so the cast gives null
                // unless it is a RejectedWriteError.
                EXPECT_EQ(dynamic_cast<const RejectedWriteError*>(&error) != nullptr, c.refused);
            }
        }
    }
}

std::vector<Uuid> randomIds(int count) {
    std::vector<Uuid> ids;
    for (int i = 0; i < count; ++i) {
        ids.push_back(Uuid::random());
    }
    return ids;
}

/// Checks that the requests' "id=in.(…)" filters list `ids` in order, at most 100 a request.
void expectIdsInChunks(const std::vector<test::SeenRequest>& seen, const std::vector<Uuid>& ids) {
    // Runs on across the requests, so a skipped, repeated or reordered id breaks a comparison, and
    // the last check catches ids that were not sent.
    std::size_t next = 0;
    for (const auto& request : seen) {
        std::string list = request.queryValue("id");
        ASSERT_TRUE(list.starts_with("in.(") && list.ends_with(")"));
        list = list.substr(4, list.size() - 5);
        std::size_t count = 0;
        // The last id has no comma after it, so comma is clamped to the length and start then
        // passes it. Two ids make 73 characters: start goes 0, 37, 74 and count ends at 2.
        for (std::size_t start = 0; start <= list.size(); ++count) {
            const auto comma = std::min(list.find(',', start), list.size());
            ASSERT_LT(next, ids.size());
            EXPECT_EQ(list.substr(start, comma - start), ids[next++].uuidString());
            start = comma + 1;
        }
        EXPECT_LE(count, 100u);
    }
    EXPECT_EQ(next, ids.size());
}

TEST_F(StoreRequestTest, DeletesGoInChunksOfAHundredIdsForTheUser) {
    SupabaseTimeEntryStore store(client, logger);
    store.deleteRows({}, kUser);
    EXPECT_TRUE(server.requests().empty());
    const std::vector<Uuid> ids = randomIds(250);
    // Splits into 100, 100 and 50. The server answers each delete with an empty array, and the
    // call must still succeed, whereas an upsert treats such a reply as a refusal.
    store.deleteRows(ids, kUser);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& request : seen) {
        EXPECT_EQ(request.method, "DELETE");
        EXPECT_EQ(request.queryValue("user_id"), "eq.0A1B2C3D-0000-4000-8000-000000000001");
        EXPECT_EQ(request.header("prefer"), "return=representation");
    }
    expectIdsInChunks(seen, ids);

    setWriteStatus([](const test::SeenRequest&) { return 500; });
    server.clearRequests();
    EXPECT_THROW(store.deleteRows(ids, kUser), AppError);
    // The 500 on the first chunk ends the call, so the other two are not sent.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(StoreRequestTest, ReadsByIdGoInChunksOfAHundredIdsForTheUser) {
    SupabaseTimeEntryStore store(client, logger);
    EXPECT_TRUE(store.fetchByIds(kUser, {}).empty());
    EXPECT_TRUE(server.requests().empty());
    // Two full chunks and one id left over. The row count is still 0, so each chunk gets an empty
    // page and needs no follow-up request.
    const std::vector<Uuid> ids = randomIds(201);
    EXPECT_TRUE(store.fetchByIds(kUser, ids).empty());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& request : seen) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/rest/v1/time_entries");
        EXPECT_EQ(request.queryValue("select"), "*");
        EXPECT_EQ(request.queryValue("user_id"), "eq.0A1B2C3D-0000-4000-8000-000000000001");
        EXPECT_EQ(request.queryValue("order"), "updated_at.asc.nullslast,id.asc.nullslast");
        EXPECT_EQ(request.queryValue("limit"), "1000");
    }
    expectIdsInChunks(seen, ids);
}

// No order, limit or page filter is sent, so the result is whatever the one reply holds.
TEST_F(StoreRequestTest, WorkspacesAreOneUnpagedRead) {
    SupabaseWorkspaceStore store(client, logger);
    setRows([](int i) {
        json row = {{"id", "aaaaaaaa-bbbb-4ccc-8ddd-00000000000" + std::to_string(i)},
                    {"name", "W"},
                    {"workspace_type", i == 0 ? "ORGANIZATION" : "PERSONAL"}};
        return row;
    });
    total = 2;
    const auto rows = store.fetchAll();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].workspaceType, "ORGANIZATION");  // the backend's order is kept
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/rest/v1/workspaces");
    EXPECT_EQ(seen[0].query, (std::multimap<std::string, std::string>{{"select", "*"}}));
}

TEST(RemoteStores, ANetworkFailureIsNetworkWithoutALogLine) {
    auto logger = std::make_shared<test::RecordingLogger>();
    auto client = makeSupabaseClient(
        [](std::string_view key) -> std::optional<std::string> {
            // Nothing is expected to listen on this port, so connecting fails before there is any
            // HTTP reply.
            return key == "SUPABASE_URL" ? "http://127.0.0.1:1" : "pk";
        },
        std::make_shared<test::MemoryAuthStorage>(), std::make_shared<CurlHttpTransport>(),
        std::make_shared<test::FakeClock>(1797415200.0));
    SupabaseWorkspaceStore store(client, logger);
    try {
        store.fetchAll();
        FAIL();
    } catch (const AppError& error) {
        EXPECT_EQ(error.value(), AppError::Case::network);
    }
    // A row that cannot be decoded logs one error; a lost connection is reported by the exception
    // alone.
    EXPECT_TRUE(logger->errors.empty());
}

}  // namespace
}  // namespace quorvel
