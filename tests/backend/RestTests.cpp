/*
 * Checks the REST routes end to end: the tests create users through TestBackend, send HTTP
 * requests through BackendApi and compare statuses, error codes and returned rows. Row builders
 * supply valid entries and projects that a test then bends for its case, and the fixture's
 * pushEntries and entries write entries and read them back. Ids are written in upper case and come
 * back in lower case, so a written id goes through lower() before it is compared with a reply.
 * Fresh users keep the tests from reading each other's rows.
 */
#include "BackendApi.h"
#include "support/TestBackend.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cctype>

#include <chrono>
#include <cstdio>

namespace quorvel::test {
namespace {

// %22 is an encoded double quote around each name. The list matches the keys of entryRow; a listed
// column whose key is absent from a row is written as NULL.
const std::string kEntryColumns =
    "columns=%22id%22,%22user_id%22,%22project_id%22,%22day%22,%22start_time%22,%22end_time%22,"
    "%22source%22,%22updated_at%22,%22workspace_id%22";
// pushEntries sends no "on_conflict" with it by default, so duplicates are judged by the table's
// primary key.
const std::string kMerge = "resolution=merge-duplicates,return=representation";

std::string upper(std::string text) {
    for (auto& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string lower(std::string text) {
    for (auto& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

/// A fresh upper-case UUID, as the app writes them.
std::string newId() {
    // The counter keeps ids apart within one process even when the clock does not move. Its low 12
    // bits go into the fourth group and the next 12 into the third, so counter 4097 gives
    // "4001-8001" there. Calls must come from one thread, since it is a plain static.
    static unsigned counter = 0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-4%03X-8%03X-%012llX",
                  static_cast<unsigned>(now & 0xFFFFFFFF),
                  static_cast<unsigned>(::getpid() & 0xFFFF), (counter >> 12) & 0xFFF,
                  counter & 0xFFF, static_cast<unsigned long long>(now >> 20) & 0xFFFFFFFFFFFFULL);
    ++counter;
    return text;
}

// A closed one-hour entry in the user's personal workspace, complete enough to be accepted as it
// stands. Tests change or erase single keys to reach their case.
nlohmann::json entryRow(const TestBackend::User& user, const std::string& id) {
    return {{"id", id},
            {"user_id", upper(user.id)},
            {"project_id", "00000000-0000-0000-0000-000000000001"},
            {"day", "2025-03-07"},
            {"start_time", "2025-03-07T09:00:00.000Z"},
            {"end_time", "2025-03-07T10:00:00.000Z"},
            {"source", "manual"},
            {"updated_at", "2025-03-07T10:00:00.000Z"},
            {"workspace_id", upper(user.personalWorkspaceId)}};
}

// Every key must be a real column: the project requests send no "columns" item, so the insert
// takes its column list from these keys.
nlohmann::json projectRow(const TestBackend::User& user, const std::string& id) {
    return {{"id", id},
            {"user_id", upper(user.id)},
            {"name", "Website"},
            {"color_hex", "3B82F6"},
            {"is_default", false},
            {"is_archived", false},
            {"customer", "ACME"},
            {"notes", ""},
            {"updated_at", "2025-03-07T10:00:00.000Z"},
            {"workspace_id", upper(user.personalWorkspaceId)}};
}

class RestTest : public ::testing::Test {
  protected:
    // A merge upsert that asks for the stored rows back. The last argument is a whole query item,
    // and a shorter list limits which columns a repeated push may change.
    BackendApi::Reply pushEntries(const TestBackend::User& user, const nlohmann::json& rows,
                                  const std::string& columns = kEntryColumns) {
        return api.send("POST", "/rest/v1/time_entries?" + columns, user.accessToken, rows.dump(),
                        {{"Prefer", kMerge}});
    }
    // The extra query text is appended as it is and so must begin with "&". Ordering by id after
    // updated_at settles ties, which paging needs to neither repeat nor skip a row.
    nlohmann::json entries(const TestBackend::User& user, const std::string& query = "") {
        auto reply = api.get("/rest/v1/time_entries?select=*&user_id=eq." + upper(user.id) +
                                 "&order=updated_at.asc.nullslast,id.asc.nullslast" + query,
                             user.accessToken);
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json();
    }

    // Declared before `api`, which is built from it: members are initialised in the order of
    // declaration.
    TestBackend backend = TestBackend::fromEnvironment();
    BackendApi api{backend};
};

TEST_F(RestTest, RowLevelSecurityKeepsEachUserToTheirOwnRows) {
    const auto alice = backend.createUser();
    const auto bob = backend.createUser();
    const auto entryId = newId();
    const auto projectId = newId();
    // Both rows must really exist, or the empty replies Bob gets below would prove nothing.
    ASSERT_EQ(pushEntries(alice, {entryRow(alice, entryId)}).status, 201);
    ASSERT_EQ(api.send("POST", "/rest/v1/projects?on_conflict=id", alice.accessToken,
                       nlohmann::json::array({projectRow(alice, projectId)}).dump(),
                       {{"Prefer", "resolution=ignore-duplicates,return=representation"}})
                  .status,
              201);

    // Bob reads nothing of Alice's, even without a user filter.
    EXPECT_EQ(api.get("/rest/v1/time_entries?select=*", bob.accessToken).json(),
              nlohmann::json::array());
    EXPECT_EQ(api.get("/rest/v1/projects?select=*", bob.accessToken).json(),
              nlohmann::json::array());
    // Changing or deleting rows he cannot see touches nothing and still succeeds.
    auto patch = api.send("PATCH", "/rest/v1/projects?id=eq." + projectId, bob.accessToken,
                          R"({"name":"Taken"})", {{"Prefer", "return=representation"}});
    EXPECT_EQ(patch.status, 200);
    EXPECT_EQ(patch.json(), nlohmann::json::array());
    auto removal = api.send("DELETE", "/rest/v1/time_entries?id=in.(" + entryId + ")",
                            bob.accessToken, {}, {{"Prefer", "return=representation"}});
    EXPECT_EQ(removal.json(), nlohmann::json::array());
    // Writing rows in her name, or over her row, is refused by the policies.
    auto foreign = entryRow(alice, newId());
    auto forged = pushEntries(bob, {foreign});
    EXPECT_EQ(forged.status, 403);
    EXPECT_EQ(forged.json()["code"], "42501");
    // Bob's own data under Alice's entry id: the insert runs into the primary key and turns into
    // an update of a row that is not his.
    auto overwrite = entryRow(bob, entryId);
    overwrite["workspace_id"] = upper(bob.personalWorkspaceId);
    EXPECT_EQ(pushEntries(bob, {overwrite}).status, 403);
    // The publishable key alone is the anonymous role: it reads nothing and writes nothing.
    EXPECT_EQ(api.get("/rest/v1/time_entries?select=*", std::nullopt).json(),
              nlohmann::json::array());
    auto anonymous =
        api.send("POST", "/rest/v1/time_entries?" + kEntryColumns, std::nullopt,
                 nlohmann::json::array({entryRow(alice, newId())}).dump(), {{"Prefer", kMerge}});
    // The same code 42501 as for Bob, but 401 instead of 403 because this caller is not signed in.
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.json()["code"], "42501");

    // Read back last, so it covers the attempts above: still one row, with the end time Alice
    // wrote.
    const auto mine = entries(alice);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["end_time"], "2025-03-07T10:00:00+00:00");
}

TEST_F(RestTest, ActiveMembersOfASharedWorkspaceReadEachOthersRowsButChangeOnlyTheirOwn) {
    const auto alice = backend.createUser();
    const auto bob = backend.createUser();
    const auto team = backend.createWorkspace("Team", "ORGANIZATION", std::nullopt,
                                              {{.userId = alice.id}, {.userId = bob.id}});
    auto row = entryRow(alice, newId());
    row["workspace_id"] = upper(team);
    ASSERT_EQ(pushEntries(alice, {row}).status, 201);

    const auto teams = api.get("/rest/v1/workspaces?select=*&id=eq." + team, bob.accessToken);
    ASSERT_EQ(teams.json().size(), 1u);
    EXPECT_TRUE(teams.json()[0]["timezone"].is_null());
    EXPECT_EQ(api.get("/rest/v1/time_entries?select=id", bob.accessToken).json().size(), 1u);
    EXPECT_EQ(entries(bob).size(), 0u) << "the user filter leaves colleagues' rows out";
    // Bob can read this row, yet his update matches nothing and raises no error, so the reply is
    // an empty list.
    const auto patch =
        api.send("PATCH", "/rest/v1/time_entries?id=eq." + row["id"].get<std::string>(),
                 bob.accessToken, R"({"note":"mine now"})", {{"Prefer", "return=representation"}});
    EXPECT_EQ(patch.json(), nlohmann::json::array());

    // A switched-off member still sees the workspace but no longer the colleagues' rows.
    backend.setMember(team, {.userId = bob.id, .active = false});
    EXPECT_EQ(api.get("/rest/v1/workspaces?select=id&id=eq." + team, bob.accessToken).json().size(),
              1u);
    EXPECT_EQ(api.get("/rest/v1/time_entries?select=id", bob.accessToken).json().size(), 0u);
}

TEST_F(RestTest, MergeUpsertWritesOnlyTheListedColumnsAndMissingKeysAsNull) {
    const auto user = backend.createUser();
    const auto id = newId();
    ASSERT_EQ(pushEntries(user, {entryRow(user, id)}).status, 201);

    // The running copy pushed alone: "end_time" is not among the columns, so it stays.
    auto running = entryRow(user, id);
    running.erase("end_time");
    running["updated_at"] = "2025-03-07T10:05:00.000Z";
    const std::string withoutEnd =
        "columns=%22id%22,%22user_id%22,%22project_id%22,%22day%22,%22start_time%22,"
        "%22source%22,%22updated_at%22,%22workspace_id%22";
    ASSERT_EQ(pushEntries(user, {running}, withoutEnd).status, 201);
    EXPECT_EQ(entries(user)[0]["end_time"], "2025-03-07T10:00:00+00:00");

    // Beside a closed entry "end_time" is listed, and the running copy's missing key is NULL.
    running["updated_at"] = "2025-03-07T10:06:00.000Z";
    ASSERT_EQ(pushEntries(user, {running, entryRow(user, newId())}).status, 201);
    const auto rows = entries(user, "&id=eq." + id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0]["end_time"].is_null());
    // This column is in none of the pushed lists, so it still has the NULL of the first insert.
    EXPECT_TRUE(rows[0]["note"].is_null());
    EXPECT_EQ(rows[0]["updated_at"], "2025-03-07T10:06:00+00:00");
}

TEST_F(RestTest, IgnoreDuplicatesInsertsOnlyNewIdsAndPatchChangesTheGivenFields) {
    const auto user = backend.createUser();
    const auto existing = newId();
    const auto added = newId();
    const auto insertAll = [&](const nlohmann::json& rows) {
        return api.send("POST", "/rest/v1/projects?on_conflict=id", user.accessToken, rows.dump(),
                        {{"Prefer", "resolution=ignore-duplicates,return=representation"}});
    };
    ASSERT_EQ(insertAll({projectRow(user, existing)}).status, 201);

    auto renamed = projectRow(user, existing);
    renamed["name"] = "Renamed";
    // The first row collides with a stored id and is skipped, new name included; only the second
    // is inserted and returned.
    const auto reply = insertAll({renamed, projectRow(user, added)});
    ASSERT_EQ(reply.status, 201);
    ASSERT_EQ(reply.json().size(), 1u) << "only the new row is inserted";
    EXPECT_EQ(reply.json()[0]["id"], lower(added));

    auto patched =
        api.send("PATCH", "/rest/v1/projects?id=eq." + existing, user.accessToken,
                 R"({"name":"Renamed","is_archived":true,"updated_at":"2025-03-08T00:00:00.5Z"})",
                 {{"Prefer", "return=representation"}});
    ASSERT_EQ(patched.status, 200) << patched.body;
    ASSERT_EQ(patched.json().size(), 1u);
    EXPECT_EQ(patched.json()[0]["name"], "Renamed");
    EXPECT_EQ(patched.json()[0]["is_archived"], true);
    EXPECT_EQ(patched.json()[0]["customer"], "ACME");
    EXPECT_EQ(patched.json()[0]["updated_at"], "2025-03-08T00:00:00.5+00:00");
}

TEST_F(RestTest, PagesAreCappedAt1000RowsAndFollowTheOrderAndFilters) {
    const auto user = backend.createUser();
    auto rows = nlohmann::json::array();
    std::vector<std::string> ids;
    // 1001 rows are one more than a reply may hold, so a second page has exactly one.
    for (int i = 0; i < 1001; ++i) {
        ids.push_back(newId());
        auto row = entryRow(user, ids.back());
        char stamp[40];
        // One second per row keeps the stamps distinct and in insertion order: row 61 gets
        // 10:01:01 and the last, row 1000, gets 10:16:40.
        std::snprintf(stamp, sizeof stamp, "2025-03-07T10:%02d:%02d.000Z", (i / 60) % 60, i % 60);
        row["updated_at"] = stamp;
        // Even rows have no end time, which the last check of this test relies on. The push lists
        // its columns, so rows with differing keys are accepted.
        if (i % 2 == 0) {
            row.erase("end_time");
        }
        rows.push_back(row);
    }
    ASSERT_EQ(pushEntries(user, rows).status, 201);

    EXPECT_EQ(entries(user, "&offset=0&limit=1000").size(), 1000u);
    EXPECT_EQ(entries(user, "&offset=1000&limit=1000").size(), 1u);
    // An offset past the end is an empty page with status 200, not an error.
    EXPECT_EQ(entries(user, "&offset=1001&limit=1000").size(), 0u);
    EXPECT_EQ(entries(user, "&limit=5000").size(), 1000u) << "no reply is longer than 1000 rows";

    const auto page = entries(user, "&offset=0&limit=3");
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(page[0]["updated_at"], "2025-03-07T10:00:00+00:00");
    EXPECT_EQ(page[2]["updated_at"], "2025-03-07T10:00:02+00:00");

    // A logic tree with quoted times and a nested "and", as a page after a row asks.
    const std::string third = "%222025-03-07T10:00:03%2B00:00%22";
    const std::string second = "%222025-03-07T10:00:02%2B00:00%22";
    // Row 2 matches the nested part, as its time equals 10:00:02 and its id is its own lower
    // bound. Row 3 falls out because "gt" is strict at 10:00:03, so the two results are rows 2 and
    // 4.
    const auto after =
        entries(user, "&limit=2&or=(updated_at.gt." + third + ",and(updated_at.eq." + second +
                          ",id.gte." + page[2]["id"].get<std::string>() + "))");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0]["id"], page[2]["id"]);
    EXPECT_EQ(after[1]["updated_at"], "2025-03-07T10:00:04+00:00");

    // Row 3 has an end time and row 4 has none, so both filters together leave only row 4.
    const auto picked = entries(user, "&id=in.(" + ids[3] + "," + ids[4] + ")&end_time=is.null");
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_TRUE(picked[0]["end_time"].is_null());
}

TEST_F(RestTest, TimesComeBackWithAnOffsetAndWithoutTrailingFractionZeros) {
    const auto user = backend.createUser();
    struct Case {
        std::string written;
        std::string read;
    };
    // Fractions are kept to microseconds, so .1234567 is rounded to .123457. The last case is
    // 12:00 at two hours ahead of UTC, the same instant as 10:00 UTC.
    const std::vector<Case> cases = {
        {"2025-03-07T10:00:00.000Z", "2025-03-07T10:00:00+00:00"},
        {"2025-03-07T10:00:00.120Z", "2025-03-07T10:00:00.12+00:00"},
        {"2025-03-07T10:00:00.1234567Z", "2025-03-07T10:00:00.123457+00:00"},
        {"2025-03-07T12:00:00+02:00", "2025-03-07T10:00:00+00:00"},
    };
    for (const auto& c : cases) {
        auto row = entryRow(user, newId());
        row["start_time"] = c.written;
        row["end_time"] = "2025-03-07T11:00:00.000Z";
        const auto reply = pushEntries(user, {row});
        ASSERT_EQ(reply.status, 201) << reply.body;
        EXPECT_EQ(reply.json()[0]["start_time"], c.read) << c.written;
        EXPECT_EQ(reply.json()[0]["day"], "2025-03-07");
        EXPECT_EQ(reply.json()[0]["id"], lower(row["id"].get<std::string>()));
    }
}

TEST_F(RestTest, FailuresCarryPostgrestCodesAndStatuses) {
    const auto user = backend.createUser();
    const auto colleague = backend.createUser();
    const auto team = backend.createWorkspace(
        "Team", "ORGANIZATION", "Europe/Berlin",
        {{.userId = user.id, .active = false}, {.userId = colleague.id, .active = true}});
    const auto id = newId();
    ASSERT_EQ(pushEntries(user, {entryRow(user, id)}).status, 201);

    auto badId = entryRow(user, "not-a-uuid");
    auto badDay = entryRow(user, newId());
    // Well formed but not in the calendar, which gives a different code than text that cannot be
    // parsed.
    badDay["day"] = "2024-02-30";
    auto missingDay = entryRow(user, newId());
    missingDay["day"] = nullptr;
    auto inactive = entryRow(user, newId());
    inactive["workspace_id"] = upper(team);
    std::string longList;
    // 250 ids of 36 characters and 249 commas make 9249 characters, above the 8192 of 8 KB.
    for (int i = 0; i < 250; ++i) {
        longList += (i == 0 ? "" : ",") + newId();
    }
    // The expiry must lie further back than the 30 seconds of leeway in the token check, or the
    // token would still be accepted.
    const auto stale = backend.createUser({.expiresIn = -60});

    struct Case {
        std::string name;
        BackendApi::Reply reply;
        int status;
        std::string code;
    };
    // The requests run here, in order, while the list is built; the loop below only looks at the
    // replies. An empty code stands for a reply whose body is not checked.
    const std::vector<Case> cases = {
        {"bad uuid", pushEntries(user, {badId}), 400, "22P02"},
        {"impossible date", pushEntries(user, {badDay}), 400, "22008"},
        {"null in a required column", pushEntries(user, {missingDay}), 400, "23502"},
        {"duplicate key on a plain insert",
         api.send("POST", "/rest/v1/time_entries", user.accessToken,
                  nlohmann::json::array({entryRow(user, id)}).dump()),
         409, "23505"},
        {"inactive membership", pushEntries(user, {inactive}), 403, "42501"},
        {"unknown column", api.get("/rest/v1/time_entries?select=nope", user.accessToken), 400,
         "42703"},
        {"unknown table", api.get("/rest/v1/timers?select=*", user.accessToken), 404, "PGRST205"},
        {"bad filter", api.get("/rest/v1/time_entries?id=near.1", user.accessToken), 400,
         "PGRST100"},
        {"unclosed logic tree",
         api.get("/rest/v1/time_entries?or=(updated_at.gt.1,id.eq.2", user.accessToken), 400,
         "PGRST100"},
        {"expired token", api.get("/rest/v1/time_entries?select=*", stale.accessToken), 401,
         "PGRST301"},
        {"forged token", api.get("/rest/v1/time_entries?select=*", user.accessToken + "x"), 401,
         "PGRST301"},
        {"URL over 8 KB",
         api.get("/rest/v1/time_entries?id=in.(" + longList + ")", user.accessToken), 414, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.name << ": " << c.reply.body;
        if (!c.code.empty()) {
            ASSERT_TRUE(c.reply.hasValidJson()) << c.name;
            const auto body = c.reply.json();
            EXPECT_EQ(body["code"], c.code) << c.name;
            for (const auto* key : {"message", "details", "hint"}) {
                EXPECT_TRUE(body.contains(key)) << c.name << " lacks " << key;
            }
        }
    }
    // Picked by position: index 4 is the inactive membership, so a case added before it shifts
    // this check. The message tells this refusal from other 42501 errors.
    EXPECT_EQ(cases[4].reply.json()["message"], "membership_inactive");

    // A plain client is given the user's token and no other header of its own, and even a valid
    // token is not enough by itself.
    httplib::Client client(backend.host(), backend.port());
    auto noKey = client.Get("/rest/v1/time_entries?select=*",
                            {{"Authorization", "Bearer " + user.accessToken}});
    // A failed connection leaves the result empty, and there would be no status to read.
    ASSERT_TRUE(noKey);
    EXPECT_EQ(noKey->status, 401);
}

}  // namespace
}  // namespace quorvel::test
