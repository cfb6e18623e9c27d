/*
 * Checks the small records for the sync state and the product tour on an in-memory store, then the
 * equality of the status values. Both repositories treat a missing key as nothing stored, and
 * reading never writes. Optional times may be absent, but a wrong type or a missing required field
 * is a decoding failure that leaves the stored bytes as they are. The status tests need no store
 * and compare values directly.
 */
#include <gtest/gtest.h>

#include "core/model/AuthStatus.h"
#include "core/model/SyncStatus.h"
#include "core/storage/ProductTourStatusRepository.h"
#include "core/storage/SyncStateRepository.h"
#include "support/InMemoryStorage.h"

namespace quorvel {
namespace {

const std::string kSyncKey{kSyncStateKey};
const std::string kTourKey{kProductTourStatusKey};

// Runs the callable and turns a StorageError into its case, so a test can compare which failure it
// was. No error gives nullopt, which fails such a comparison too. Exceptions of other types pass
// through and fail the test.
template <class F>
std::optional<StorageError::Case> storageFailure(F&& run) {
    try {
        run();
    } catch (const StorageError& error) {
        return error.value();
    }
    return std::nullopt;
}

class StatusRecords : public ::testing::Test {
  protected:
    std::shared_ptr<test::InMemoryStorage> storage = std::make_shared<test::InMemoryStorage>();
    SyncStateRepository syncStates{storage};
    ProductTourStatusRepository tours{storage};
};

TEST_F(StatusRecords, NothingStoredReadsAsEmptyAndWritesNothing) {
    EXPECT_EQ(syncStates.load(), SyncState::empty());
    EXPECT_EQ(tours.load(), std::nullopt);
    EXPECT_EQ(storage->keyCount(), 0u);
}

TEST_F(StatusRecords, SyncStateRoundTripsAndAnEmptyOneIsAnEmptyObject) {
    syncStates.save(SyncState::empty());
    EXPECT_EQ(storage->rawData(kSyncKey), "{}");
    EXPECT_EQ(syncStates.load(), SyncState::empty());

    // The half second has an exact binary form, so the stored text can be compared literally and
    // the date reads back equal.
    const SyncState synced{dateFromReferenceSeconds(736000000.5)};
    syncStates.save(synced);
    EXPECT_EQ(storage->rawData(kSyncKey), "{\"lastSuccessfulSyncAt\":736000000.5}");
    EXPECT_EQ(syncStates.load(), synced);
}

TEST_F(StatusRecords, SyncStateIgnoresUnknownKeysAndRejectsDamage) {
    storage->putData(kSyncKey, "{\"other\":1,\"lastSuccessfulSyncAt\":10}");
    EXPECT_EQ(syncStates.load(), SyncState{dateFromReferenceSeconds(10)});
    // The time is optional, so an object without it reads as the empty state, just as a missing
    // key does.
    storage->putData(kSyncKey, "{\"other\":1}");
    EXPECT_EQ(syncStates.load(), SyncState::empty());

    // Three kinds of damage: a time of the wrong type, an array where an object is expected, and
    // text that is not complete JSON.
    for (const char* damaged : {"{\"lastSuccessfulSyncAt\":\"today\"}", "[]", "{"}) {
        storage->putData(kSyncKey, damaged);
        EXPECT_EQ(storageFailure([&] { syncStates.load(); }), StorageError::Case::decodingFailed)
            << damaged;
        EXPECT_EQ(storage->rawData(kSyncKey), damaged);
    }
}

TEST_F(StatusRecords, TourStatusWithoutCompletionTimeKeepsItAbsent) {
    storage->putData(kTourKey, "{\"completed\":true,\"version\":1}");
    const auto loaded = tours.load();
    EXPECT_EQ(loaded, (ProductTourStatus{true, 1, std::nullopt}));

    tours.save(*loaded);
    // Compares parsed values, so key order and spacing don't matter. An extra key would still
    // count, so a missing completion time must be left out and not written as null.
    const auto written = json::Json::parse(storage->rawData(kTourKey));
    EXPECT_EQ(written, json::Json::parse("{\"completed\":true,\"version\":1}"));

    const ProductTourStatus done{true, 1, dateFromReferenceSeconds(700000000)};
    tours.save(done);
    EXPECT_EQ(tours.load(), done);
}

TEST_F(StatusRecords, TourStatusNeedsCompletedAndVersion) {
    // Either field missing or of the wrong type rejects the record. A version of 1.5 is refused
    // and not cut down to 1.
    for (const char* damaged :
         {"{\"completed\":true}", "{\"version\":1}", "{\"completed\":\"yes\",\"version\":1}",
          "{\"completed\":true,\"version\":1.5}"}) {
        storage->putData(kTourKey, damaged);
        EXPECT_EQ(storageFailure([&] { tours.load(); }), StorageError::Case::decodingFailed)
            << damaged;
        EXPECT_EQ(storage->rawData(kTourKey), damaged);
    }
}

// Two values are equal only if they are in the same case and that case's payload matches. A single
// millisecond between two success times already makes them differ. Asking for the payload of
// another case gives nullopt, so a success has no failure message and a signed-out status no user
// id.
TEST(StatusValues, EqualityComparesTheCaseAndItsOwnPayload) {
    const Date t = dateFromReferenceSeconds(1000);
    const Uuid user = Uuid::fromLiteral("11111111-2222-4333-8444-555555555555");

    EXPECT_EQ(SyncStatus::idle(), SyncStatus::idle());
    EXPECT_EQ(SyncStatus(), SyncStatus::idle());
    EXPECT_EQ(SyncStatus::succeeded(t), SyncStatus::succeeded(t));
    EXPECT_NE(SyncStatus::succeeded(t), SyncStatus::succeeded(addSeconds(t, 0.001)));
    EXPECT_NE(SyncStatus::failed("Netzwerkfehler"), SyncStatus::failed("Serverfehler"));
    EXPECT_EQ(SyncStatus::failed("x"), SyncStatus::failed("x"));
    EXPECT_NE(SyncStatus::idle(), SyncStatus::syncing());
    EXPECT_NE(SyncStatus::failed(""), SyncStatus::idle());
    EXPECT_EQ(SyncStatus::failed("x").failureMessage(), "x");
    EXPECT_EQ(SyncStatus::succeeded(t).failureMessage(), std::nullopt);
    EXPECT_EQ(SyncStatus::succeeded(t).succeededAt(), t);

    EXPECT_EQ(AuthStatus::signedIn(user, "a@b.de"), AuthStatus::signedIn(user, "a@b.de"));
    EXPECT_NE(AuthStatus::signedIn(user, "a@b.de"), AuthStatus::signedIn(user, "c@b.de"));
    EXPECT_NE(AuthStatus::signedIn(user, ""), AuthStatus::signedIn(Uuid::random(), ""));
    EXPECT_NE(AuthStatus::signedIn(Uuid{}, ""), AuthStatus::signedOut());
    EXPECT_NE(AuthStatus::loading(), AuthStatus::signedOut());
    // The defaults differ between the two types: a new auth status starts as loading, not signed
    // out, while a new sync status starts as idle.
    EXPECT_EQ(AuthStatus(), AuthStatus::loading());
    EXPECT_EQ(AuthStatus::signedIn(user, "a@b.de").userId(), user);
    EXPECT_EQ(AuthStatus::signedOut().userId(), std::nullopt);

    // A tour status with a completion time differs from one without, even when flag and version
    // agree.
    EXPECT_NE((ProductTourStatus{true, 1, std::nullopt}), (ProductTourStatus{true, 1, t}));
    EXPECT_NE(SyncState{t}, SyncState::empty());
}

}  // namespace
}  // namespace quorvel
