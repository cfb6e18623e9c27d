/*
 * Checks where ProductTourStatusService keeps the tour record: in the user's metadata when a cloud
 * is configured, otherwise in the local repository. The fixture wires the service to fakes for
 * both places, so a test can fill or break either one and then see from the outcome and the logged
 * lines which was used.
 */
#include <gtest/gtest.h>

#include "cloud/AuthServiceError.h"
#include "cloud/ProductTourStatusService.h"
#include "core/storage/ProductTourStatusRepository.h"
#include "core/storage/StorageError.h"
#include "support/FakeAuthService.h"
#include "support/Fakes.h"
#include "support/InMemoryStorage.h"

namespace quorvel {
namespace {

struct TourFixture {
    explicit TourFixture(bool cloud)
        : service({.authService = auth,
                   .localRepository = repository,
                   .isCloudConfigured = cloud,
                   .clock = clock,
                   .logger = logger}) {}

    std::shared_ptr<test::FakeAuthService> auth = std::make_shared<test::FakeAuthService>();
    std::shared_ptr<test::InMemoryStorage> storage = std::make_shared<test::InMemoryStorage>();
    std::shared_ptr<ProductTourStatusRepository> repository =
        std::make_shared<ProductTourStatusRepository>(storage);
    std::shared_ptr<test::FakeClock> clock =
        std::make_shared<test::FakeClock>(dateFromUnixSeconds(1'765'000'000));
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    // Must stay last: members are built in the order they are declared, and the service takes the
    // shared pointers above.
    ProductTourStatusService service;
};

TEST(ProductTourStatusService, KeepsTheRecordInTheUsersMetadataWithACloud) {
    TourFixture f(true);
    EXPECT_EQ(f.service.fetchStatus(), ProductTourStatusFetchOutcome::notFound());
    f.service.markCompleted();
    // The time is read from the same fake clock as the service's, so the whole record can be
    // compared, date included.
    const ProductTourStatus done{.completed = true, .version = 1, .completedAt = f.clock->now()};
    EXPECT_EQ(f.auth->tour, std::optional(done));
    EXPECT_EQ(f.service.fetchStatus(), ProductTourStatusFetchOutcome::found(done));
    EXPECT_FALSE(f.repository->load().has_value()) << "nothing is written locally";
}

TEST(ProductTourStatusService, KeepsTheRecordLocallyWithoutACloud) {
    TourFixture f(false);
    // Arms the cloud side, so that a detour through it would leave an error in the log checked
    // below.
    f.auth->tourError = std::make_exception_ptr(AuthServiceError::cloudNotConfigured());
    EXPECT_EQ(f.service.fetchStatus(), ProductTourStatusFetchOutcome::notFound());
    f.service.markCompleted();
    EXPECT_EQ(f.service.fetchStatus().kind(), ProductTourStatusFetchOutcome::Kind::found);
    EXPECT_TRUE(f.logger->errors.empty());
}

TEST(ProductTourStatusService, FailuresAreLoggedWithTheirOwnLinesAndReportedAsFailed) {
    struct Case {
        bool cloud;
        const char* fetchLine;
        const char* saveLine;
    };
    for (const Case c :
         {Case{true, "ProductTour: Status konnte nicht geladen werden – cloudNotConfigured",
               "ProductTour: Status konnte nicht gespeichert werden – cloudNotConfigured"},
          Case{false, "ProductTour: lokaler Status konnte nicht geladen werden – decodingFailed",
               "ProductTour: lokaler Status konnte nicht gespeichert werden – encodingFailed"}}) {
        TourFixture f(c.cloud);
        f.auth->tourError = std::make_exception_ptr(AuthServiceError::cloudNotConfigured());
        // Both places are broken in each round, so the logged line tells which one the service
        // turned to. The bad text makes the local load fail, the failing key the local save.
        f.storage->putData("com.quorvel.productTourStatus", "not json");
        f.storage->failingSaveKeys.insert("com.quorvel.productTourStatus");
        EXPECT_EQ(f.service.fetchStatus(), ProductTourStatusFetchOutcome::failed());
        f.service.markCompleted();
        // Comparing the whole list also proves the order and that no further line was logged.
        // markCompleted() has no outcome to check and must not throw.
        EXPECT_EQ(f.logger->errors, (std::vector<std::string>{c.fetchLine, c.saveLine}));
    }
}

}  // namespace
}  // namespace quorvel
