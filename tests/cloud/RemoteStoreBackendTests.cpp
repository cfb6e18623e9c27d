/*
 * Runs the three Supabase stores against a test backend and checks both what they return and which
 * HTTP requests they send. The usual path is to seed rows through a store or insertRows(), call
 * mark(), run the store and read requests() for what was sent since. The backend is shared with
 * other tests, so recorded requests and planted faults are both narrowed to the signed-in user's
 * id.
 */
#include <gtest/gtest.h>

#include "SignedInClient.h"
#include "cloud/IsoDate.h"
#include "cloud/SupabaseProjectStore.h"
#include "cloud/SupabaseTimeEntryStore.h"
#include "cloud/SupabaseWorkspaceStore.h"

// The HTTP library under the tests' servers and the backend's control client is Debian's build,
// not compiled for ThreadSanitizer: its own hand-offs between its threads are invisible to it.
// Only the memory calls made from inside that library are ignored; our code stays checked.
extern "C" const char* __tsan_default_suppressions() {
    // The pattern names the library's file, version included, so a build linked to a different one
    // is not covered by it.
    return "called_from_lib:libcpp-httplib.so.0.11\n";
}

namespace quorvel {
namespace {

using nlohmann::json;
using test::SignedInClient;
using test::TestBackend;

Date at(const char* text) {
    // Dereferenced without a check, so `text` must be a date that parseIsoDate() accepts.
    return *parseIsoDate(text);
}

class RemoteStoreBackendTest : public ::testing::Test {
  protected:
    // The order of these members matters: the client is built from the backend, and the stores
    // from the client and its logger.
    TestBackend backend = TestBackend::fromEnvironment();
    SignedInClient signedIn{backend};
    SupabaseProjectStore projects{signedIn.client, signedIn.logger};
    SupabaseTimeEntryStore entries{signedIn.client, signedIn.logger};
    SupabaseWorkspaceStore workspaces{signedIn.client, signedIn.logger};

    /// This user's requests under `path` since the last `mark()`. Other tests share the backend,
    /// so its record is never cleared here.
    json requests(const std::string& path) {
        const json all = backend.requests(signedIn.user.id, path);
        json since = json::array();
        // A path that was never marked starts at 0 and yields the whole record. With 5 requests
        // recorded and a mark of 3, the ones at index 3 and 4 come back.
        for (std::size_t i = marks_[path]; i < all.size(); ++i) {
            since.push_back(all[i]);
        }
        return since;
    }
    void mark() {
        // Just these three paths are marked; for another path requests() counts from the user's
        // first request.
        for (const char* path :
             {"/rest/v1/projects", "/rest/v1/time_entries", "/rest/v1/workspaces"}) {
            marks_[path] = backend.requests(signedIn.user.id, path).size();
        }
    }
    std::map<std::string, std::size_t> marks_;

    ProjectRemoteDTO project(const std::string& name) {
        return ProjectRemoteDTO{
            .id = Uuid::random(),
            .userId = signedIn.userId(),
            .name = name,
            .colorHex = "3B82F6",
            .isDefault = false,
            .isArchived = false,
            .customer = "ACME",
            .notes = "",
            .updatedAt = at("2026-12-16T10:00:00.120Z"),
            .workspaceId = signedIn.workspaceId(),
        };
    }

    // Pass std::nullopt for an entry that is still running. Entries share one updatedAt unless a
    // test changes it, and the paging test relies on that to make the ids decide the order.
    TimeEntryRemoteDTO entry(std::optional<Date> end = at("2026-12-16T10:00:00.123Z")) {
        return TimeEntryRemoteDTO{
            .id = Uuid::random(),
            .userId = signedIn.userId(),
            .projectId = Project::workTimeProjectId,
            .day = "2026-12-16",
            .startTime = at("2026-12-16T09:00:00Z"),
            .endTime = end,
            .source = "automatic",
            .note = std::nullopt,
            .updatedAt = at("2026-12-16T10:00:00.100Z"),
            .deletedAt = std::nullopt,
            .workspaceId = signedIn.workspaceId(),
        };
    }

    /// Rows straight into the table in one request (the stores' own write path costs one
    /// update per project).
    void insertRows(const std::string& table, const json& rows) {
        // The column list comes from the first row, so there must be at least one row and the
        // others need the same keys.
        std::set<std::string> names;
        for (const auto& [key, value] : rows[0].items()) {
            names.insert(key);
        }
        // With "merge-duplicates" a row whose id exists is overwritten, which lets a test change a
        // stored row behind a store's back.
        signedIn.client->rest("POST", RestQuery(table).columns(names), rows.dump(),
                              "resolution=merge-duplicates,return=minimal");
    }
};

TEST_F(RemoteStoreBackendTest, WorkspacesComeInOneReadWithTheirTypesAndZones) {
    const std::string organization =
        backend.createWorkspace("Firma", "ORGANIZATION", std::nullopt,
                                {{.userId = signedIn.user.id, .active = true, .role = "member"}});
    // Set after the workspace is created, so that the fetch alone is counted below.
    mark();
    const auto rows = workspaces.fetchAll();
    // The personal workspace of the signed-in user and the organization created above.
    ASSERT_EQ(rows.size(), 2u);
    std::map<Uuid, WorkspaceRemoteDTO> byId;
    for (const auto& row : rows) {
        byId.emplace(row.id, row);
    }
    const auto& personal = byId.at(signedIn.workspaceId());
    EXPECT_EQ(personal.toWorkspace().workspaceType, WorkspaceType::personal);
    const auto& firm = byId.at(*Uuid::parse(organization));
    EXPECT_EQ(firm.timezone, "Europe/Berlin");  // stored NULL
    EXPECT_EQ(firm.toWorkspace().workspaceType, WorkspaceType::organization);

    const json seen = requests("/rest/v1/workspaces");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "GET");
    EXPECT_EQ(test::queryItems(seen[0]["query"]),
              (std::multimap<std::string, std::string>{{"select", "*"}}));
    EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer " + signedIn.user.accessToken);
    EXPECT_EQ(seen[0]["headers"]["apikey"], backend.publishableKey());
}

TEST_F(RemoteStoreBackendTest, ProjectsRoundTripAndAnUpsertNeverMovesAnExistingRow) {
    ProjectRemoteDTO existing = project("Website");
    projects.upsert({existing});
    // The backend row now belongs elsewhere; a later push must not take it back.
    const Uuid otherWorkspace = Uuid::random();
    // Both fields now differ from what `existing` holds, so a push that sent either of them would
    // show in the checks on `kept`.
    insertRows("projects", json::array({[&] {
                   json row = existing.toJson();
                   row["workspace_id"] = otherWorkspace.uuidString();
                   row["is_default"] = true;
                   return row;
               }()}));

    existing.name = "Webseite";
    existing.isArchived = true;
    existing.updatedAt = at("2026-12-16T11:00:00.5Z");
    const ProjectRemoteDTO added = project("Neu");
    mark();
    // One known and one new project in the same batch. The insert ignores rows that exist, so the
    // new name reaches the stored row through the PATCH, whose body is limited to the editable
    // fields and leaves workspace and default flag alone.
    projects.upsert({existing, added});

    const auto rows = projects.fetchAll();
    ASSERT_EQ(rows.size(), 2u);
    std::map<Uuid, ProjectRemoteDTO> byId;
    for (const auto& row : rows) {
        byId.emplace(row.id, row);
    }
    const auto& kept = byId.at(existing.id);
    EXPECT_EQ(kept.name, "Webseite");
    EXPECT_TRUE(kept.isArchived);
    EXPECT_EQ(formatIsoDate(kept.updatedAt), "2026-12-16T11:00:00.500Z");
    EXPECT_EQ(kept.workspaceId, otherWorkspace);
    EXPECT_TRUE(kept.isDefault);
    // Compares the whole record, so the row that was new has to come back exactly as it was sent.
    EXPECT_EQ(byId.at(added.id), added);

    const json seen = requests("/rest/v1/projects");
    ASSERT_EQ(seen.size(), 4u);  // insert, two updates, one page
    EXPECT_EQ(seen[0]["method"], "POST");
    EXPECT_EQ(seen[0]["headers"]["prefer"], "resolution=ignore-duplicates,return=representation");
    EXPECT_EQ(seen[1]["method"], "PATCH");
    EXPECT_EQ(test::queryItems(seen[1]["query"]),
              (std::multimap<std::string, std::string>{{"id", "eq." + existing.id.uuidString()}}));
    EXPECT_EQ(json::parse(seen[1]["body"].get<std::string>()), existing.editableFieldsJson());
    EXPECT_EQ(seen[3]["method"], "GET");
}

TEST_F(RemoteStoreBackendTest, BothStoresPageAtAThousandRows) {
    // Pairs of total rows and expected requests, with the totals in ascending order. Exactly 1000
    // rows take two requests, because a full page cannot tell whether more follow; the second one
    // then comes back empty.
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 1}, {1000, 2}, {1001, 2}};
    std::size_t have = 0;
    for (const auto& [rows, requestCount] : cases) {
        SCOPED_TRACE(rows);
        json projectRows = json::array();
        json entryRows = json::array();
        // `have` carries over between rounds, so the last round adds a single row to the 1000
        // already stored.
        for (; have < rows; ++have) {
            ProjectRemoteDTO p = project("P" + std::to_string(have));
            // Spreads the projects over seven different times, 0 to 6 seconds apart, while the
            // entries all share one. Paging is thus tried both with the time moving on and with
            // the id alone deciding.
            p.updatedAt = addSeconds(p.updatedAt, static_cast<double>(have % 7));
            projectRows.push_back(p.toJson());
            entryRows.push_back(entry().toJson());
        }
        // insertRows() reads the first row, so the empty round has to skip it.
        if (!projectRows.empty()) {
            insertRows("projects", projectRows);
            insertRows("time_entries", entryRows);
        }
        mark();
        const auto fetchedProjects = projects.fetchAll();
        const auto fetchedEntries = entries.fetchAll(signedIn.userId());
        EXPECT_EQ(fetchedProjects.size(), rows);
        EXPECT_EQ(fetchedEntries.size(), rows);
        std::set<Uuid> distinct;
        for (const auto& p : fetchedProjects) {
            distinct.insert(p.id);
        }
        // The total alone would still be right if one row came twice and another was left out.
        EXPECT_EQ(distinct.size(), rows);
        EXPECT_EQ(requests("/rest/v1/projects").size(), requestCount);
        const json entryRequests = requests("/rest/v1/time_entries");
        ASSERT_EQ(entryRequests.size(), requestCount);
        std::multimap<std::string, std::string> expected{
            {"select", "*"},
            {"user_id", "eq." + signedIn.userId().uuidString()},
            {"order", "updated_at.asc.nullslast,id.asc.nullslast"},
            {"limit", "1000"}};
        if (requestCount > 1) {
            // The second page starts after the last row of the first, with the values as the
            // backend wrote them: every entry has the same last change, so the ids decide.
            std::string lastId = fetchedEntries[999].id.uuidString();
            // The cursor repeats the id in the backend's lower case, so the expected text must not
            // depend on how uuidString() writes it.
            std::transform(lastId.begin(), lastId.end(), lastId.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            const std::string stamp = "\"2026-12-16T10:00:00.1+00:00\"";
            expected.emplace("or", "(updated_at.gt." + stamp + ",and(updated_at.eq." + stamp +
                                       ",id.gt." + lastId + "))");
        }
        // Looks at the last request: the only page in the first round, which carries no "or"
        // condition, and the second page in the others.
        EXPECT_EQ(test::queryItems(entryRequests.back()["query"]), expected);
    }
}

TEST_F(RemoteStoreBackendTest, TimeEntriesMergeOnlyTheSentColumnsAndDeleteInChunks) {
    TimeEntryRemoteDTO closed = entry();
    closed.note = "Planung";
    entries.upsert({closed});
    // The same entry pushed alone while running leaves the stored end as it is.
    TimeEntryRemoteDTO running = closed;
    running.endTime.reset();
    running.updatedAt = at("2026-12-16T10:05:00Z");
    entries.upsert({running});
    auto rows = entries.fetchAll(signedIn.userId());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].endTime, closed.endTime);
    EXPECT_EQ(rows[0].note, "Planung");
    EXPECT_EQ(rows[0].updatedAt, running.updatedAt);
    // Beside a closed entry the running one has an "end_time" column, so it becomes null.
    entries.upsert({running, entry()});
    rows = entries.fetchAll(signedIn.userId());
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        if (row.id == running.id) {
            EXPECT_FALSE(row.endTime.has_value());
            // The day "2026-12-16" begins at midnight in Berlin, which in winter is one hour ahead
            // of UTC, hence 23:00 on the 15th.
            EXPECT_EQ(row.toEntry(*Calendar::withTimeZone("Europe/Berlin")).day,
                      at("2026-12-15T23:00:00Z"));
        }
    }

    json many = json::array();
    std::vector<Uuid> ids;
    for (int i = 0; i < 250; ++i) {
        TimeEntryRemoteDTO tombstone = entry();
        tombstone.deletedAt = at("2026-06-01T00:00:00Z");
        ids.push_back(tombstone.id);
        many.push_back(tombstone.toJson());
    }
    insertRows("time_entries", many);
    // The running entry is no tombstone, yet it goes as well: the rows are chosen by id, not by
    // deletedAt.
    ids.push_back(running.id);
    // Set after the bulk insert, so that only the deletes are counted.
    mark();
    entries.deleteRows(ids, signedIn.userId());
    const json seen = requests("/rest/v1/time_entries");
    // There are 251 ids, 250 tombstones and the running entry. Three requests mean that a full
    // chunk holds between 84 and 125 of them.
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& request : seen) {
        EXPECT_EQ(request["method"], "DELETE");
        EXPECT_EQ(request["headers"]["prefer"], "return=representation");
    }
    rows = entries.fetchAll(signedIn.userId());
    // The closed entry sent beside the running one is left, as its id was not in the list.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].id, running.id);
}

TEST_F(RemoteStoreBackendTest, AnInactiveMembershipRefusesWrites) {
    const std::string organization =
        backend.createWorkspace("Firma", "ORGANIZATION", "America/New_York",
                                {{.userId = signedIn.user.id, .active = false, .role = "member"}});
    // An ordinary entry apart from its workspace, so the inactive membership is what the refusal
    // comes down to.
    TimeEntryRemoteDTO row = entry();
    row.workspaceId = *Uuid::parse(organization);
    try {
        entries.upsert({row});
        // FAIL() records the failure and returns from the test instead of throwing, so the catch
        // below does not swallow it.
        FAIL();
    } catch (const AppError& error) {
        EXPECT_EQ(error.value(), AppError::Case::workspaceMembershipInactive);
    }
}

TEST_F(RemoteStoreBackendTest, AWriteWhoseReplyWasLostIsSafeToSendAgain) {
    // Both records are made once and sent again unchanged. It is the repeated id that lets the
    // backend recognise a row it has already stored; a new id for each attempt would leave
    // duplicates.
    const ProjectRemoteDTO p = project("Website");
    const TimeEntryRemoteDTO e = entry();
    for (const char* path : {"/rest/v1/projects", "/rest/v1/time_entries"}) {
        // Applied, then the connection breaks before the reply: twice, so that the transport's
        // own quiet re-send is cut off as well.
        backend.addFault({{"method", "POST"},
                          {"path", path},
                          {"user_id", signedIn.user.id},
                          {"drop", "after"},
                          {"times", 2}});
    }
    // The first round breaks at the projects and does not get to the entries. The second gets the
    // projects through, as their two drops are used up, and breaks at the entries.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            projects.upsert({p});
            entries.upsert({e});
        } catch (const AppError& error) {
            EXPECT_EQ(error.value(), AppError::Case::network);
        }
    }
    projects.upsert({p});
    entries.upsert({e});
    // Comparing with a list of one proves that the repeated writes left a single, unchanged row.
    EXPECT_EQ(projects.fetchAll(), std::vector<ProjectRemoteDTO>{p});
    EXPECT_EQ(entries.fetchAll(signedIn.userId()), std::vector<TimeEntryRemoteDTO>{e});
}

struct FaultCase {
    const char* name;
    json fault;
    AppError::Case expected;
    // How many error lines the store is expected to log for this failure. Of the cases below only
    // the malformed reply, which maps to `unknown`, leaves one.
    std::size_t logLines;
};

TEST_F(RemoteStoreBackendTest, FailuresMapEndToEnd) {
    const FaultCase cases[] = {
        // Refused again after the one refresh it gets.
        {"401 expired token",
         {{"status", 401},
          {"body", R"({"code":"PGRST301","message":"JWT expired"})"},
          {"times", 2}},
         AppError::Case::unauthorized,
         0},
        {"403 inactive membership",
         {{"status", 403}, {"body", R"({"code":"42501","message":"membership_inactive"})"}},
         AppError::Case::workspaceMembershipInactive,
         0},
        {"403 row-level security",
         {{"status", 403},
          {"body", R"({"code":"42501","message":"new row violates row-level security policy"})"}},
         AppError::Case::unauthorized,
         0},
        {"409 unique violation",
         {{"status", 409}, {"body", R"({"code":"23505","message":"duplicate key"})"}},
         AppError::Case::validationFailed,
         0},
        {"429", {{"status", 429}, {"body", ""}}, AppError::Case::rateLimited, 0},
        {"500",
         {{"status", 500}, {"body", R"({"message":"boom"})"}},
         AppError::Case::serverError,
         0},
        {"dropped connection", {{"drop", "before"}, {"times", 3}}, AppError::Case::network, 0},
        {"malformed JSON", {{"malformed", true}}, AppError::Case::unknown, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied because the table is const and each fault still needs its target.
        json fault = c.fault;
        fault["method"] = "GET";
        fault["path"] = "/rest/v1/workspaces";
        // Keeps the fault away from other tests that use the same backend.
        fault["user_id"] = signedIn.user.id;
        backend.addFault(fault);
        // Emptied for each case, so that logLines counts this failure alone.
        signedIn.logger->errors.clear();
        try {
            workspaces.fetchAll();
            FAIL();
        } catch (const AppError& error) {
            EXPECT_EQ(error.value(), c.expected);
        }
        EXPECT_EQ(signedIn.logger->errors.size(), c.logLines);
        // A fault can have repeats left when the client gives up early; they would otherwise hit
        // the next case.
        backend.clearFaults(signedIn.user.id);
    }
}

TEST_F(RemoteStoreBackendTest, FunctionRepliesMapEndToEnd) {
    // The status is 200, so it is the "x-relay-error" header that makes this reply a failure. No
    // "times" is given and the fault applies once, which lets the second call below through.
    backend.addFault({{"method", "POST"},
                      {"path", "/functions/v1/delete-account"},
                      {"user_id", signedIn.user.id},
                      {"status", 200},
                      {"headers", {{"x-relay-error", "true"}}},
                      {"body", "{}"}});
    // invokeFunction() is called directly on the client, without a store in between to turn its
    // exceptions into an AppError, so the test maps the error with a mapper of its own.
    test::RecordingLogger logger;
    const SupabaseErrorMapper mapper(logger);
    try {
        signedIn.client->invokeFunction("delete-account");
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_EQ(mapper.map(error).value(), AppError::Case::serverError);
    }
    const HttpResponse deleted = signedIn.client->invokeFunction("delete-account");
    EXPECT_EQ(deleted.status, 200);
    // Checks just that the body parses as JSON, not what it contains.
    EXPECT_TRUE(json::accept(deleted.body));
}

}  // namespace
}  // namespace quorvel
