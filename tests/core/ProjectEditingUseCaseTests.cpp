/*
 * Exercises the archive and update use cases against a real repository on in-memory storage, with
 * a fake clock. The fixture saves one custom project and then notes the storage's write counter,
 * so a test can show that a call wrote nothing by comparing counters. Accepted changes are checked
 * twice, on the returned project and on the copy read back, and both must carry the clock's
 * current time. Rejected changes must leave the counter and the project as they were.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/messages/DomainValidationError.h"
#include "core/storage/ProjectRepository.h"
#include "core/usecases/ArchiveProjectUseCase.h"
#include "core/usecases/UpdateProjectUseCase.h"
#include "support/Dates.h"
#include "support/Fakes.h"
#include "support/InMemoryStorage.h"

namespace quorvel {
namespace {

using Case = DomainValidationError::Case;

const Uuid kWorkspace = Uuid::fromLiteral("AAAAAAAA-0000-0000-0000-000000000001");

class ProjectEditingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The update time lies a month before the fake clock, so a fresh stamp can be told from
        // the old one.
        project = Project{Uuid::random(), "Website", "123ABC", false,
                          false,          "ACME",    "Notiz",  test::at("2024-05-01 10:00:00"),
                          kWorkspace};
        repository->save(project);
        // Taken after the save, so the fixture's own writes are not counted against the test.
        writesBefore = storage->saveCount;
    }

    Project storedProject() {
        for (const auto& p : repository->fetchAll()) {
            if (p.id == project.id) {
                return p;
            }
        }
        ADD_FAILURE() << "project not stored";
        return {};
    }

    // Returns the case of the validation error that the action throws. If nothing is thrown, the
    // failure is recorded and the returned case is one that no test here expects; other exception
    // types pass through.
    static Case caseOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const DomainValidationError& error) {
            return error.value();
        }
        ADD_FAILURE() << "no validation error";
        return Case::workspaceNotFound;
    }

    std::shared_ptr<test::InMemoryStorage> storage = std::make_shared<test::InMemoryStorage>();
    std::shared_ptr<ProjectRepository> repository = std::make_shared<ProjectRepository>(storage);
    std::shared_ptr<test::FakeClock> clock =
        std::make_shared<test::FakeClock>(test::at("2024-06-01 09:00:00"));
    ArchiveProjectUseCase archive{repository, clock, storage};
    UpdateProjectUseCase update{repository, clock, storage};
    Project project;
    int writesBefore = 0;
};

TEST_F(ProjectEditingTest, ArchiveAndUnarchiveStampTheChange) {
    Project expected = project;
    expected.isArchived = true;
    expected.updatedAt = clock->now();
    EXPECT_EQ(archive.execute(project.id, true), expected);
    EXPECT_EQ(storedProject(), expected);

    // Without this step both stamps would be equal, and a missing update on unarchiving would go
    // unnoticed.
    clock->advance(60);
    expected.isArchived = false;
    expected.updatedAt = clock->now();
    EXPECT_EQ(archive.execute(project.id, false), expected);
    EXPECT_EQ(storedProject(), expected);
}

TEST_F(ProjectEditingTest, ArchivingAnArchivedProjectWritesNothing) {
    // The project is already unarchived, so asking for false changes nothing: it comes back with
    // its old update time.
    EXPECT_EQ(archive.execute(project.id, false), project);
    EXPECT_EQ(storage->saveCount, writesBefore);
}

TEST_F(ProjectEditingTest, UpdateStoresTrimmedTextsAndKeepsTheRest) {
    Project expected = project;
    expected.name = "Webseite";
    expected.colorHex = "abcdef";
    expected.customer = "ACME GmbH";
    expected.notes = "";
    expected.updatedAt = clock->now();
    EXPECT_EQ(update.execute(project.id, "  Webseite\n", "abcdef", " ACME GmbH ", " \n"), expected);
    EXPECT_EQ(storedProject(), expected);
}

TEST_F(ProjectEditingTest, UpdateWithTheSameTextsWritesNothing) {
    // The comparison with the stored project uses the trimmed name, so the outer spaces alone are
    // no change.
    EXPECT_EQ(update.execute(project.id, " Website ", "123ABC", "ACME", "Notiz"), project);
    EXPECT_EQ(storage->saveCount, writesBefore);
}

TEST_F(ProjectEditingTest, RejectedChangesWriteNothing) {
    const Uuid unknown = Uuid::random();
    EXPECT_EQ(caseOf([&] { update.execute(project.id, " ", "zz", "", ""); }),
              Case::emptyProjectName);
    // The colour is not trimmed, so the leading space makes it invalid.
    EXPECT_EQ(caseOf([&] { update.execute(project.id, "A", " 123ABC", "", ""); }),
              Case::invalidColorHex);
    // Validation comes first, even for an id that does not exist.
    EXPECT_EQ(caseOf([&] { update.execute(unknown, "A", "#123ABC", "", ""); }),
              Case::invalidColorHex);
    EXPECT_EQ(caseOf([&] { update.execute(unknown, "A", "123ABC", "", ""); }),
              Case::projectNotFound);
    EXPECT_EQ(caseOf([&] { archive.execute(unknown, true); }), Case::projectNotFound);
    // Built-in projects cannot be edited and are reported just like unknown ids.
    for (const Uuid& builtIn : {Project::workTimeProjectId, Project::pauseProjectId}) {
        EXPECT_EQ(caseOf([&] { archive.execute(builtIn, true); }), Case::projectNotFound);
        EXPECT_EQ(caseOf([&] { update.execute(builtIn, "Neu", "123ABC", "", ""); }),
                  Case::projectNotFound);
    }
    EXPECT_EQ(storage->saveCount, writesBefore);
    EXPECT_EQ(storedProject(), project);
}

TEST_F(ProjectEditingTest, AnUnreadableListIsReported) {
    storage->putData(std::string(kProjectsKey), "[oops");
    EXPECT_THROW(archive.execute(project.id, true), StorageError);
    EXPECT_THROW(update.execute(project.id, "A", "123ABC", "", ""), StorageError);
    // Treating an unreadable list as empty would have replaced this text.
    EXPECT_EQ(storage->rawData(std::string(kProjectsKey)), "[oops");
}

}  // namespace
}  // namespace quorvel
