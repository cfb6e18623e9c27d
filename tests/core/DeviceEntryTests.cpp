// The record of the entries this device opened, and how a running entry that comes back from
// the backend is treated by it.

#include <gtest/gtest.h>

#include "core/storage/DeviceEntryRepository.h"
#include "core/usecases/EndLeftRunningEntryUseCase.h"
#include "support/Dates.h"
#include "support/TrackingCore.h"

namespace quorvel {
namespace {

using test::at;

TEST(DeviceEntryRepository, KeepsItsStoredFormAndOnlyTheNewestEntries) {
    auto storage = std::make_shared<test::InMemoryStorage>();
    DeviceEntryRepository devices(storage);
    EXPECT_EQ(devices.load(), std::nullopt) << "a store of an earlier version";

    const Uuid id = Uuid::fromLiteral("AAAAAAAA-0000-4000-8000-000000000001");
    devices.save({{id, at("2024-05-01 00:00:00"), true}});
    EXPECT_EQ(storage->rawData("com.quorvel.deviceEntries"),
              R"([{"away":true,"day":736207200,"id":"AAAAAAAA-0000-4000-8000-000000000001"}])");
    storage->putData("com.quorvel.deviceEntries",
                     R"([{"id":"AAAAAAAA-0000-4000-8000-000000000001","day":736207200}])");
    EXPECT_EQ(devices.load(), (std::vector<DeviceEntry>{{id, at("2024-05-01 00:00:00")}}));

    std::vector<DeviceEntry> many;
    for (std::size_t i = 0; i < DeviceEntryRepository::kLimit + 5; ++i) {
        many.push_back({Uuid::random(), at("2024-05-01 00:00:00")});
    }
    devices.save(many);
    EXPECT_EQ(devices.load(), std::vector<DeviceEntry>(many.begin() + 5, many.end()));

    // An end given here is kept; beyond the limit the oldest ended entries go before the rest.
    devices.save({{id, at("2024-05-01 00:00:00"), false, at("2024-05-01 10:00:00")}});
    EXPECT_EQ(storage->rawData("com.quorvel.deviceEntries"),
              R"([{"day":736207200,"end":736243200,"id":"AAAAAAAA-0000-4000-8000-000000000001"}])");
    EXPECT_EQ(devices.load()->front().end, at("2024-05-01 10:00:00"));
    for (std::size_t i = 0; i < 6; ++i) {
        many[i * 10].end = at("2024-05-01 10:00:00");
    }
    devices.save(many);
    auto expected = many;
    for (std::size_t i = 0; i < 5; ++i) {
        std::erase(expected, many[i * 10]);
    }
    EXPECT_EQ(devices.load(), expected) << "the sixth ended entry stays";

    storage->putData("com.quorvel.deviceEntries", R"([{"id":"x"}])");
    EXPECT_THROW(devices.load(), StorageError);
}

// A running entry as it arrives from the backend: ended at its last keep-alive only when this
// device opened it and the tick does not keep it open.

struct ArrivalCase {
    const char* name;
    bool recorded;  // in the device record
    bool open;      // the entry the tracking state keeps open
    bool ended;     // arrives with an end
    bool deleted;   // arrives as a tombstone
    const char* start;
    bool endsHere;
    const char* endGivenHere = nullptr;  // the end in the device record
    const char* end = "2024-05-06 12:51:46";
    friend void PrintTo(const ArrivalCase& c, std::ostream* os) { *os << c.name; }
};

class EndLeftRunningEntry : public ::testing::TestWithParam<ArrivalCase> {
  protected:
    test::TrackingCore core{at("2024-05-06 12:52:18")};
};

TEST_P(EndLeftRunningEntry, EndsOnlyThisDevicesEntryThatNoTickKeepsAlive) {
    const auto& c = GetParam();
    const Date start = at(c.start);
    TimeEntry arriving{Uuid::random(),
                       Project::workTimeProjectId,
                       defaultTimeZone().startOfDay(start),
                       start,
                       std::nullopt,
                       TimeEntrySource::automatic,
                       std::nullopt,
                       at("2024-05-06 12:51:46"),
                       std::nullopt,
                       Workspace::systemWorkspaceId};
    if (c.ended) {
        arriving.endTime = at("2024-05-06 12:40:00");
    }
    if (c.deleted) {
        arriving.deletedAt = at("2024-05-06 12:45:00");
    }
    std::vector<DeviceEntry> record{{Uuid::random(), arriving.day, true}};
    if (c.recorded) {
        record.push_back({arriving.id, arriving.day, !c.endGivenHere,
                          c.endGivenHere ? std::optional(at(c.endGivenHere)) : std::nullopt});
    }
    core.devices->save(record);
    if (c.open) {
        TrackingState state = TrackingState::initial();
        state.isEnabled = true;
        state.activeEntryId = arriving.id;
        state.activeEntryDay = arriving.day;
        core.states->save(state);
    }

    const auto ended = core.endLeftRunningEntry->execute(arriving);

    if (c.endsHere) {
        auto expected = arriving;
        expected.endTime = at(c.end);
        expected.updatedAt = core.clock->now();
        EXPECT_EQ(ended, expected);
    } else {
        EXPECT_EQ(ended, std::nullopt);
    }
    EXPECT_EQ(core.devices->load(), record) << "left for the tick to tidy";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndLeftRunningEntry,
    ::testing::Values(
        ArrivalCase{"left_by_this_device", true, false, false, false, "2024-05-06 12:10:00", true},
        ArrivalCase{"kept_open_by_the_tick", true, true, false, false, "2024-05-06 12:10:00",
                    false},
        ArrivalCase{"another_devices", false, false, false, false, "2024-05-06 12:10:00", false},
        ArrivalCase{"already_ended", true, false, true, false, "2024-05-06 12:10:00", false},
        ArrivalCase{"deleted", true, false, false, true, "2024-05-06 12:10:00", false},
        ArrivalCase{"starts_after_now", true, false, false, false, "2024-05-06 13:00:00", false},
        // Closed here at a sign-out whose push failed; the backend kept it running.
        ArrivalCase{"ended_here_earlier", true, false, false, false, "2024-05-06 12:10:00", true,
                    "2024-05-06 12:30:00", "2024-05-06 12:30:00"},
        ArrivalCase{"ended_here_later", true, false, false, false, "2024-05-06 12:10:00", true,
                    "2024-05-06 12:52:10", "2024-05-06 12:51:46"}),
    [](const auto& info) { return std::string(info.param.name); });

// On a store of an earlier version the record is made from the entries running here before the
// first arrival is stored, so an arrival never counts as this device's.
TEST(EndLeftRunningEntryAdoption, AdoptsTheEntriesRunningHereBeforeAnyArrival) {
    test::TrackingCore core(at("2024-05-06 12:52:18"));
    const auto here = core.startEntry(Project::workTimeProjectId, at("2024-05-06 12:00:00"));
    TimeEntry arriving = here;
    arriving.id = Uuid::random();

    EXPECT_EQ(core.endLeftRunningEntry->execute(arriving), std::nullopt);
    EXPECT_EQ(core.devices->load(), (std::vector<DeviceEntry>{{here.id, here.day}}));
}

}  // namespace
}  // namespace quorvel
