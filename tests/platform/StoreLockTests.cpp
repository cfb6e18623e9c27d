#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/StorageOpenError.h"
#include "platform/StoreLock.h"
#include "support/ScratchFolder.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class StoreLockTest : public ::testing::Test {
  protected:
    fs::path store() const { return root / "share" / "orbenu" / "defaults.sqlite3"; }

    test::ScratchFolder scratch{"orbenu-lock"};
    const fs::path root = scratch.path();
};

TEST_F(StoreLockTest, OneHolderAtATimeWhoseNoteOthersRead) {
    auto first = std::make_unique<StoreLock>(store());
    // The store's folder is made as the store would make it, user-only.
    EXPECT_EQ(fs::status(store().parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(first->path(), fs::path(store().string() + ".lock"));
    ASSERT_EQ(first->tryLock(), StoreLock::Outcome::acquired);
    first->publish("/run/user/1000/orbenu.socket");

    // A second open of the file, as another process makes, finds it taken and reads the note.
    StoreLock second(store());
    EXPECT_EQ(second.tryLock(), StoreLock::Outcome::heldElsewhere);
    EXPECT_EQ(second.note(), "/run/user/1000/orbenu.socket");
    first->publish("/tmp/s");
    EXPECT_EQ(second.note(), "/tmp/s");
    // Nothing but the lock file is made beside the store.
    EXPECT_FALSE(fs::exists(store()));

    // The lock goes with its holder, as it would with a process that ended or crashed.
    first.reset();
    EXPECT_EQ(second.tryLock(), StoreLock::Outcome::acquired);
}

TEST_F(StoreLockTest, AFolderThatCannotBeMadeIsAnOpenError) {
    fs::create_directories(root / "share");
    std::ofstream(root / "share" / "orbenu") << "a file where the folder belongs";
    try {
        StoreLock lock(store());
        ADD_FAILURE() << "made";
    } catch (const StorageOpenError& error) {
        EXPECT_EQ(error.kind(), StorageOpenError::Kind::folderUnavailable);
        EXPECT_EQ(error.file(), store());
    }
}

}  // namespace
}  // namespace quorvel
