/*
 * Checks how the project repository keeps two records in storage, the project list and the list of
 * recently used ids. Reading the project list also adds missing built-in projects and restores
 * their names and colours, with a write only if something changed. A project list that cannot be
 * decoded makes reads and saves throw and stays as it is. The tests seed records through the
 * storage, call the repository, and then compare its results with the raw text or the decoded
 * records.
 */
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "core/messages/Localization.h"
#include "core/storage/ProjectDTO.h"
#include "core/storage/ProjectRepository.h"
#include "support/Dates.h"
#include "support/InMemoryStorage.h"

namespace quorvel {
namespace {

const std::string kProjects{kProjectsKey};
const std::string kRecent{kRecentProjectIdsKey};
const Uuid kProjectWorkspace = Uuid::fromLiteral("AAAAAAAA-0000-0000-0000-000000000001");

// Each call draws a new id, so a test must keep the returned project to compare or replace it
// later.
Project custom(std::string name, Uuid workspace = Workspace::systemWorkspaceId) {
    return Project{Uuid::random(),
                   std::move(name),
                   "123ABC",
                   false,
                   false,
                   "",
                   "",
                   test::at("2024-05-01 10:00:00"),
                   workspace};
}

class ProjectRepositoryTest : public ::testing::Test {
  protected:
    // The installed bundle is global state; left in place, it would change the built-in names seen
    // by later tests.
    void TearDown() override { MainBundle::install(nullptr); }

    // Reads around the repository, so nothing is added or repaired on the way. An absent record
    // gives an empty list.
    std::vector<ProjectDTO> stored() {
        return storage->load<std::vector<ProjectDTO>>(kProjects).value_or(
            std::vector<ProjectDTO>{});
    }
    // Replaces the whole record without going through the repository, which lets a test seed lists
    // with altered or missing built-ins.
    void store(const std::vector<Project>& projects) {
        std::vector<ProjectDTO> dtos;
        for (const auto& p : projects) {
            dtos.push_back(ProjectDTO::from(p));
        }
        storage->save(dtos, kProjects);
    }
    void storeRecent(const std::vector<Uuid>& ids) { storage->save(ids, kRecent); }

    std::shared_ptr<test::InMemoryStorage> storage = std::make_shared<test::InMemoryStorage>();
    ProjectRepository repository{storage};
};

TEST_F(ProjectRepositoryTest, FirstReadStoresBothBuiltInsWithAllKeys) {
    EXPECT_EQ(repository.fetchAll(),
              (std::vector<Project>{Project::workTimeProject(), Project::pauseProject()}));
    // The exact text pins the stored format: keys in alphabetical order, empty texts written out,
    // and the update time as a number.
    EXPECT_EQ(storage->rawData(kProjects),
              R"([{"colorHex":"2F6F5E","customer":"","id":"00000000-0000-0000-0000-000000000001",)"
              R"("isArchived":false,"isDefault":true,"name":"Arbeitszeit","notes":"",)"
              R"("updatedAt":-63114076800,"workspaceId":"00000000-0000-0000-0000-000000000000"},)"
              R"({"colorHex":"8A8F89","customer":"","id":"00000000-0000-0000-0000-000000000002",)"
              R"("isArchived":false,"isDefault":true,"name":"Pause","notes":"",)"
              R"("updatedAt":-63114076800,"workspaceId":"00000000-0000-0000-0000-000000000000"}])");
    EXPECT_TRUE(repository.recentProjectIds(8).empty());
}

TEST_F(ProjectRepositoryTest, RepairsBuiltInNameAndColourButKeepsEverythingElse) {
    // Name and colour are the two fields to be repaired; the other four changes must survive.
    Project work = Project::workTimeProject();
    work.name = "Work";
    work.colorHex = "000000";
    work.isArchived = true;
    work.customer = "Intern";
    work.updatedAt = test::at("2024-05-01 10:00:00");
    work.workspaceId = kProjectWorkspace;
    const Project mine = custom("Website");
    // The built-in stands second and the pause project is absent, so the read has to keep this
    // order and append the missing one at the end.
    store({mine, work});

    Project expectedWork = work;
    expectedWork.name = "Arbeitszeit";
    expectedWork.colorHex = "2F6F5E";
    const std::vector<Project> expected{mine, expectedWork, Project::pauseProject()};
    EXPECT_EQ(repository.fetchAll(), expected);
    // The repaired list must be stored as well as returned. The assertion stops the test before
    // the loop could index past the end.
    ASSERT_EQ(stored().size(), 3u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(stored()[i].toDomain(), expected[i]);
    }
}

TEST_F(ProjectRepositoryTest, MatchingBuiltInsCauseNoWrite) {
    // Neither an archived built-in nor an unusual order counts as damage, so the read has nothing
    // to write back.
    Project archivedPause = Project::pauseProject();
    archivedPause.isArchived = true;
    store({custom("A"), archivedPause, Project::workTimeProject()});
    const int writes = storage->saveCount;

    EXPECT_EQ(repository.fetchAll().size(), 3u);
    EXPECT_EQ(storage->saveCount, writes);
}

/// An English table for the built-in names.
class EnglishBundle final : public LocalizationBundle {
  public:
    std::vector<std::string> preferredLocalizations() const override { return {"en"}; }
    bool hasTable(std::string_view code) const override { return code == "en"; }
    std::optional<std::string> lookup(std::string_view, std::string_view key) const override {
        if (key == "Arbeitszeit") {
            return "Work time";
        }
        return std::nullopt;
    }
};

TEST_F(ProjectRepositoryTest, BuiltInNamesFollowALanguageChangeAtTheNextRead) {
    // This first read stores the German names. After the bundle is installed, the stored name no
    // longer matches the localized one, so the next read repairs it like any other wrong name.
    repository.fetchAll();
    MainBundle::install(std::make_shared<EnglishBundle>());
    EXPECT_EQ(repository.fetchAll().front().name, "Work time");
    EXPECT_EQ(stored().front().name, "Work time");
}

TEST_F(ProjectRepositoryTest, OlderRecordsGetDefaultsForMissingFields) {
    // Customer, notes, update time and workspace are absent here and get defaults. The two flags
    // are present because a record without them does not decode.
    storage->putData(kProjects, R"([{"id":"AAAAAAAA-0000-0000-0000-0000000000A1","name":"Alt",)"
                                R"("colorHex":"ABCDEF","isDefault":false,"isArchived":true}])");
    const auto projects = repository.fetchAll();
    ASSERT_EQ(projects.size(), 3u);
    EXPECT_EQ(projects[0],
              (Project{Uuid::fromLiteral("AAAAAAAA-0000-0000-0000-0000000000A1"), "Alt", "ABCDEF",
                       false, true, "", "", distantPast(), Workspace::systemWorkspaceId}));
}

// Combines the repository fixture with a raw text as parameter, so each text runs as a test of its
// own.
class UndecodableProjects : public ProjectRepositoryTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(UndecodableProjects, FailEveryReadAndAreNeverOverwritten) {
    storage->putData(kProjects, GetParam());
    const int writes = storage->saveCount;

    EXPECT_THROW(repository.fetchAll(), StorageError);
    EXPECT_THROW(repository.save(custom("New")), StorageError);
    // Reading again after the failed save shows that the new project was not kept in some other
    // way.
    EXPECT_THROW(repository.fetchAll(), StorageError);
    EXPECT_EQ(storage->rawData(kProjects), GetParam());
    EXPECT_EQ(storage->saveCount, writes);
}

// In order: no JSON at all, an object where a list belongs, a missing archived flag, a flag of the
// wrong type, and an update time given as text. A field that may be absent must still have the
// right type when it is present.
INSTANTIATE_TEST_SUITE_P(
    Records, UndecodableProjects,
    ::testing::Values(
        "not json", R"({"id":"x"})",
        R"([{"id":"AAAAAAAA-0000-0000-0000-0000000000A1","name":"A","colorHex":"ABCDEF",)"
        R"("isDefault":false}])",
        R"([{"id":"AAAAAAAA-0000-0000-0000-0000000000A1","name":"A","colorHex":"ABCDEF",)"
        R"("isDefault":"no","isArchived":false}])",
        R"([{"id":"AAAAAAAA-0000-0000-0000-0000000000A1","name":"A","colorHex":"ABCDEF",)"
        R"("isDefault":false,"isArchived":false,"updatedAt":"yesterday"}])"));

TEST_F(ProjectRepositoryTest, SaveReplacesInPlaceOrAppendsAndKeepsTheGivenTime) {
    const Project a = custom("A");
    const Project b = custom("B");
    repository.save(a);
    repository.save(b);
    Project renamed = a;
    renamed.name = "A2";
    // Older than the stored time on purpose: the repository neither stamps the project itself nor
    // lets the newer time win. Stamping is left to the use cases.
    renamed.updatedAt = test::at("2020-01-01 00:00:00");
    repository.save(renamed);

    EXPECT_EQ(repository.fetchAll(), (std::vector<Project>{Project::workTimeProject(),
                                                           Project::pauseProject(), renamed, b}));
}

TEST_F(ProjectRepositoryTest, MarkRecentlyUsedMovesToFrontAndKeepsEight) {
    std::vector<Uuid> ids;
    for (int i = 0; i < 9; ++i) {
        ids.push_back(Uuid::random());
    }
    // Marking the third of four ids moves it to the front and shifts the others back, without
    // leaving a duplicate.
    storeRecent({ids[0], ids[1], ids[2], ids[3]});
    repository.markRecentlyUsed(ids[2]);
    EXPECT_EQ(storage->load<std::vector<Uuid>>(kRecent),
              (std::vector<Uuid>{ids[2], ids[0], ids[1], ids[3]}));

    storage->remove(kRecent);
    // Nine ids go into an empty list that holds eight, so the first one marked, ids[0], drops off
    // the end.
    for (const auto& id : ids) {
        repository.markRecentlyUsed(id);
    }
    EXPECT_EQ(storage->load<std::vector<Uuid>>(kRecent),
              (std::vector<Uuid>{ids[8], ids[7], ids[6], ids[5], ids[4], ids[3], ids[2], ids[1]}));
}

TEST_F(ProjectRepositoryTest, BuiltInsCountTowardsTheRecentListButAreNotReturned) {
    const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random(), d = Uuid::random(),
               e = Uuid::random();
    // Built-ins are skipped before the limit applies: a limit of 4 passes over the pause and work
    // time ids and still yields a, b, c and d.
    storeRecent({Project::pauseProjectId, a, b, Project::workTimeProjectId, c, d, e});
    EXPECT_EQ(repository.recentProjectIds(4), (std::vector<Uuid>{a, b, c, d}));
    EXPECT_EQ(repository.recentProjectIds(0), std::vector<Uuid>{});
    EXPECT_EQ(repository.recentProjectIds(100), (std::vector<Uuid>{a, b, c, d, e}));

    // A built-in is nevertheless stored when marked, so it takes up one of the eight places.
    repository.markRecentlyUsed(Project::workTimeProjectId);
    EXPECT_EQ(storage->load<std::vector<Uuid>>(kRecent)->front(), Project::workTimeProjectId);
}

TEST_F(ProjectRepositoryTest, ClearRemovesBothRecords) {
    repository.save(custom("A"));
    repository.markRecentlyUsed(Uuid::random());
    // The check looks at the storage directly, since reading through the repository would store
    // the built-ins again.
    repository.clear();
    EXPECT_EQ(storage->keyCount(), 0u);
}

// Each save reads the whole list, changes it and writes it back. If two threads interleaved these
// steps, one would overwrite the project just added by the other.
TEST_F(ProjectRepositoryTest, ConcurrentWritersLoseNoProject) {
    constexpr int kPerThread = 40;
    auto writer = [&](const std::string& prefix) {
        for (int i = 0; i < kPerThread; ++i) {
            repository.save(custom(prefix + std::to_string(i)));
            repository.markRecentlyUsed(Uuid::random());
        }
    };
    std::thread main(writer, "main");
    std::thread sync(writer, "sync");
    main.join();
    sync.join();
    // Two built-ins plus 40 projects from each thread make 82. The 80 marked ids are cut to eight.
    EXPECT_EQ(repository.fetchAll().size(), 2u + 2 * kPerThread);
    EXPECT_EQ(storage->load<std::vector<Uuid>>(kRecent)->size(), 8u);
}

}  // namespace
}  // namespace quorvel
