/*
 * Runs FileLock against real files in a scratch folder, with several lock objects competing for
 * one path inside a single process. Returned outcomes are checked together with what is on disk.
 * The cases cover a holder that deletes its file while a rival already has it open, and a symbolic
 * link in place of the lock file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/FileLock.h"
#include "support/ScratchFolder.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class FileLockTest : public ::testing::Test {
  protected:
    test::ScratchFolder scratch{"orbenu-filelock"};
    const fs::path root = scratch.path();
};

// An ending holder removes its file; a start that opened the file before that must not lock
// the removed one while a third start locks a new one under the same name.
TEST_F(FileLockTest, AFileRemovedByItsEndingHolderIsOpenedAgain) {
    const fs::path path = root / "orbenu.lock";
    auto first = std::make_unique<FileLock>(path, FileLock::Links::refuse);
    ASSERT_EQ(first->tryLock(), FileLock::Outcome::acquired);
    first->publish("1\n");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // Must be constructed before removeAndRelease(), or the rival would open a fresh file and the
    // case would prove nothing.
    FileLock waiting(path, FileLock::Links::refuse);
    EXPECT_EQ(waiting.tryLock(), FileLock::Outcome::heldElsewhere);
    EXPECT_EQ(waiting.note(), "1\n");

    first->removeAndRelease();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(first->isHeld());

    // The same object tries again; `third` failing afterwards shows that the lock sits on the file
    // now under that name.
    ASSERT_EQ(waiting.tryLock(), FileLock::Outcome::acquired);
    EXPECT_TRUE(fs::exists(path)) << "the lock is on a file nobody else can find";
    FileLock third(path, FileLock::Links::refuse);
    EXPECT_EQ(third.tryLock(), FileLock::Outcome::heldElsewhere);
}

TEST_F(FileLockTest, ALinkInPlaceOfTheFileIsRefusedWhenAsked) {
    const fs::path target = root / "elsewhere";
    const fs::path path = root / "orbenu.lock";
    fs::create_symlink(target, path);
    try {
        FileLock lock(path, FileLock::Links::refuse);
        ADD_FAILURE() << "opened through the link";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ELOOP);
    }
    // The link dangles from the start, so a missing target shows that the refused open created
    // nothing through it.
    EXPECT_FALSE(fs::exists(target));

    FileLock followed(path, FileLock::Links::follow);
    EXPECT_EQ(followed.tryLock(), FileLock::Outcome::acquired);
    EXPECT_TRUE(fs::exists(target));
}

}  // namespace
}  // namespace quorvel
