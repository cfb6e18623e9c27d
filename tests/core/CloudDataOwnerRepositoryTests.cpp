/*
 * Checks which account owns the cloud data stored on the device and what a handover to another
 * account does with it. The fixture's repositories share one in-memory storage: tests write
 * records through them, call handOver and compare stored bytes or loaded records. A handover
 * adopts data that has no owner, leaves the data of the same owner alone, and on a change of owner
 * sets the records aside and brings back those of the next one. The records of a deleted account
 * are the exception and are not brought back.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <unordered_map>

#include "core/model/Project.h"
#include "core/storage/CloudDataOwnerRepository.h"
#include "core/storage/ProjectRepository.h"
#include "core/storage/SyncStateRepository.h"
#include "core/storage/TimeEntryRepository.h"
#include "core/storage/TrackingStateRepository.h"
#include "core/storage/WorkspaceRepository.h"
#include "support/Dates.h"
#include "support/InMemoryStorage.h"

namespace quorvel {
namespace {

using test::at;

const Uuid kUserA = Uuid::fromLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const Uuid kUserB = Uuid::fromLiteral("BBBBBBBB-0000-0000-0000-000000000002");

class CloudDataOwnership : public ::testing::Test {
  protected:
    // The end is ten minutes after the start whatever the update time says. The update time is
    // passed separately because a merge uses it to choose between two copies of one id.
    TimeEntry addEntry(const char* start, const char* updated) {
        const Date startDate = at(start);
        TimeEntry entry{Uuid::random(),
                        Project::workTimeProjectId,
                        defaultTimeZone().startOfDay(startDate),
                        startDate,
                        addSeconds(startDate, 600),
                        TimeEntrySource::automatic,
                        std::nullopt,
                        at(updated),
                        std::nullopt,
                        Workspace::systemWorkspaceId};
        entries.save(entry);
        return entry;
    }
    /// One account's cloud data: entries on two days, a project, a recent id, a workspace.
    void addCloudData() {
        addEntry("2026-03-09 08:00:00", "2026-03-09 08:10:00");
        addEntry("2026-03-10 08:00:00", "2026-03-10 08:10:00");
        Project project{Uuid::random(),
                        "Kunde",
                        "336699",
                        false,
                        false,
                        {},
                        {},
                        at("2026-03-10 09:00:00"),
                        Workspace::systemWorkspaceId};
        projects.save(project);
        // Recent ids are stored under a key of their own, which a handover has to move along with
        // the projects.
        projects.markRecentlyUsed(project.id);
        workspaces.saveAll(
            {Workspace{Uuid::random(), "Ich", WorkspaceType::personal, "Europe/Berlin"}});
    }
    /// Every stored key with its bytes.
    std::map<std::string, std::string> snapshot() {
        std::map<std::string, std::string> all;
        for (const auto& [key, value] : storage->loadValues("")) {
            all[key] = value.bytes;
        }
        return all;
    }
    /// The stored records that are copies of cloud data, as the repositories show them.
    std::map<std::string, std::string> visibleCloudData() {
        // Records set aside must lie under keys that match none of these, or the checks for
        // emptiness after a switch would fail. The owner record and the device's own records are
        // left out as well.
        std::map<std::string, std::string> visible;
        for (const auto& [key, bytes] : snapshot()) {
            if (key.starts_with(kTimeEntriesKeyPrefix) || key == kProjectsKey ||
                key == kRecentProjectIdsKey || key == kWorkspacesKey) {
                visible[key] = bytes;
            }
        }
        return visible;
    }

    // Declared first because the repositories below are initialised with it.
    std::shared_ptr<test::InMemoryStorage> storage = std::make_shared<test::InMemoryStorage>();
    CloudDataOwnerRepository owners{storage};
    TimeEntryRepository entries{storage};
    ProjectRepository projects{storage};
    WorkspaceRepository workspaces{storage};
};

TEST_F(CloudDataOwnership, TheFirstAccountAdoptsUnownedDataAsItIs) {
    addCloudData();
    const auto before = snapshot();
    EXPECT_EQ(owners.load(), std::nullopt);
    EXPECT_EQ(owners.handOver(kUserA), CloudDataHandover::adopted);
    EXPECT_EQ(owners.load(), (CloudDataOwner{kUserA, false}));
    auto after = snapshot();
    // The owner record is the one key that adoption may add; without it the rest must match byte
    // for byte.
    after.erase(std::string(kCloudDataOwnerKey));
    EXPECT_EQ(after, before);
    EXPECT_EQ(owners.handOver(kUserA), CloudDataHandover::unchanged);
}

TEST_F(CloudDataOwnership, AnotherAccountSetsTheRecordsAsideAndTheirAccountGetsThemBackWhole) {
    // These three records belong to the device and not to an account, so the switch below must
    // leave their bytes as they are.
    TrackingStateRepository(storage).save(TrackingState::initial());
    SyncStateRepository(storage).save(SyncState{at("2026-03-10 10:00:00")});
    storage->putData("com.quorvel.deviceRecord", "{\"x\":1}");
    // A has to own the data before B arrives; data without an owner would be adopted by B instead
    // of set aside.
    owners.handOver(kUserA);
    addCloudData();
    const auto ofA = visibleCloudData();
    const auto everything = snapshot();

    EXPECT_EQ(owners.handOver(kUserB), CloudDataHandover::switched);
    EXPECT_TRUE(visibleCloudData().empty());
    EXPECT_TRUE(entries.allEntriesIncludingDeleted().empty());
    EXPECT_EQ(projects.fetchAll().size(), 2u) << "the built-ins alone";
    EXPECT_TRUE(workspaces.fetchAll().empty());
    for (const char* device :
         {"com.quorvel.trackingState", "com.quorvel.syncState", "com.quorvel.deviceRecord"}) {
        EXPECT_EQ(storage->rawData(device), everything.at(device)) << device;
    }

    const auto ofB = addEntry("2026-03-11 08:00:00", "2026-03-11 08:10:00");
    // B's entry goes aside in the same step that brings A's records back, so A sees exactly the
    // earlier bytes and nothing of B's.
    EXPECT_EQ(owners.handOver(kUserA), CloudDataHandover::switched);
    EXPECT_EQ(visibleCloudData(), ofA);
    EXPECT_EQ(owners.load(), (CloudDataOwner{kUserA, false}));
    EXPECT_EQ(owners.handOver(kUserB), CloudDataHandover::switched);
    ASSERT_EQ(entries.allEntriesIncludingDeleted().size(), 1u);
    EXPECT_EQ(entries.allEntriesIncludingDeleted()[0].id, ofB.id);
}

TEST_F(CloudDataOwnership, ADeletedAccountsRecordsStayAsideForGood) {
    owners.handOver(kUserA);
    addCloudData();
    owners.markAccountDeleted(kUserB);
    EXPECT_EQ(owners.load(), (CloudDataOwner{kUserA, false})) << "B owns nothing here";
    // Only sets the flag in the owner record; the entries stay visible until the next handover.
    owners.markAccountDeleted(kUserA);
    EXPECT_EQ(owners.load(), (CloudDataOwner{kUserA, true}));
    EXPECT_FALSE(entries.allEntriesIncludingDeleted().empty()) << "kept where it was";

    // B takes over from the deleted account first. A then returns with the same id and still finds
    // nothing, since the records from before the deletion are not restored.
    for (const Uuid& next : {kUserB, kUserA}) {
        EXPECT_EQ(owners.handOver(next), CloudDataHandover::switched);
        EXPECT_TRUE(visibleCloudData().empty());
    }
    EXPECT_EQ(owners.handOver(kUserB), CloudDataHandover::switched);
    EXPECT_TRUE(visibleCloudData().empty());
}

TEST_F(CloudDataOwnership, RecordsThatMeetAreMergedEachIdOnceInItsNewerCopy) {
    owners.handOver(kUserA);
    // The names tell how the copy set aside compares with the copy of the same id written later:
    // 08:10 is older than 12:00, and 09:10 is newer than 09:05.
    const auto older = addEntry("2026-03-10 08:00:00", "2026-03-10 08:10:00");
    const auto newer = addEntry("2026-03-10 09:00:00", "2026-03-10 09:10:00");
    owners.handOver(kUserB);
    // The owner record is lost: the data here counts as nobody's when A comes back.
    storage->remove(kCloudDataOwnerKey);
    TimeEntry olderHere = older;
    olderHere.note = "hier später geändert";
    olderHere.updatedAt = at("2026-03-10 12:00:00");
    entries.save(olderHere);
    TimeEntry newerHere = newer;
    newerHere.note = "hier früher";
    newerHere.updatedAt = at("2026-03-10 09:05:00");
    entries.save(newerHere);
    const auto unowned = addEntry("2026-03-10 11:00:00", "2026-03-10 11:10:00");

    // Adopted and not switched, as no owner is recorded, yet A's records come back from aside and
    // are merged in. Two copies from aside and three here share two ids, which leaves three
    // entries.
    EXPECT_EQ(owners.handOver(kUserA), CloudDataHandover::adopted);
    const auto day = entries.entriesIncludingDeleted(at("2026-03-10 12:00:00"));
    ASSERT_EQ(day.size(), 3u);
    std::unordered_map<Uuid, TimeEntry> byId;
    for (const auto& entry : day)
        byId.emplace(entry.id, entry);
    EXPECT_EQ(byId.at(older.id).note, olderHere.note);
    // The copy from aside wins with 09:10 against 09:05, and it has no note.
    EXPECT_EQ(byId.at(newer.id).note, std::nullopt);
    EXPECT_TRUE(byId.contains(unowned.id));
}

TEST_F(CloudDataOwnership, AHandoverThatCannotBeWrittenChangesNothing) {
    owners.handOver(kUserA);
    addCloudData();
    const auto before = snapshot();
    // Only the owner record fails to save. The handover must then leave A's records in place, with
    // no part of them set aside and nothing extra stored.
    storage->failingSaveKeys.insert(std::string(kCloudDataOwnerKey));
    EXPECT_THROW(owners.handOver(kUserB), StorageError);
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace quorvel
