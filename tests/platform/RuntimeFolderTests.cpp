/*
 * Checks which folder chooseRuntimeFolder picks for a user's runtime files, and what it logs about
 * a folder it passes over, using real folders below a scratch directory. The fixture lays out a
 * temp folder and a private session folder. Each FolderCase changes that layout before the choice
 * and names the expected result, which one parameterized test compares by path, throwaway flag,
 * mode and log. Two further tests cover a shared name held by another user id, together with
 * removal at the end of a run, and a temp folder that does not exist.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/RuntimeFolder.h"
#include "support/Fakes.h"
#include "support/ScratchFolder.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    // lstat looks at the link itself, not at its target, so a chosen path that is a symbolic link
    // would not pass for the private folder behind it.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky,
    // so a private folder compares as 0700 and not as 040700.
    return info.st_mode & 07777;
}

class RuntimeFolderTest : public ::testing::Test {
  public:
    void SetUp() override {
        fs::create_directory(temp());
        // The mode is set by chmod afterwards because create_directory leaves it to the umask:
        // with 022 the folder would be 0755, which one of the cases expects to be refused.
        fs::create_directory(session());
        ::chmod(session().c_str(), 0700);
    }

    fs::path temp() const { return root / "tmp"; }
    fs::path session() const { return root / "run-user"; }
    // Has to spell the name the same way as the code under test: for user id 1000 it is
    // tmp/orbenu-1000.
    fs::path shared() const { return temp() / ("orbenu-" + std::to_string(::geteuid())); }
    RuntimeFolderPlaces places(std::string xdg) const {
        return RuntimeFolderPlaces{
            .xdgRuntimeDir = std::move(xdg), .tempDir = temp(), .uid = ::geteuid()};
    }

    test::ScratchFolder scratch{"orbenu-runtime"};
    // Must stay declared after scratch, since members are initialised in the order of their
    // declaration and this one reads scratch.
    const fs::path root = scratch.path();
    test::RecordingLogger log;
};

struct FolderCase {
    const char* name;
    /// Prepares the folders; returns the XDG_RUNTIME_DIR to give.
    std::function<std::string(RuntimeFolderTest&)> prepare;
    /// Which folder is chosen: "session", "shared" or "throwaway".
    std::string chosen;
    /// A text the log names the passed-over folder with; none when nothing was passed over.
    std::optional<std::string> logged;
};

void PrintTo(const FolderCase& folderCase, std::ostream* out) {
    *out << folderCase.name;
}

class RuntimeFolderChoice : public RuntimeFolderTest,
                            public ::testing::WithParamInterface<FolderCase> {};

TEST_P(RuntimeFolderChoice, TakesOnlyAFolderThatIsTheUsersAlone) {
    // The case gets the fixture itself, so it can change the folders after SetUp has made them and
    // before the choice looks at them.
    const std::string xdg = GetParam().prepare(*this);
    const auto folder = chooseRuntimeFolder(places(xdg), log);
    ASSERT_TRUE(folder);
    if (GetParam().chosen == "session") {
        EXPECT_EQ(folder->path, session());
        EXPECT_FALSE(folder->throwaway);
    } else if (GetParam().chosen == "shared") {
        EXPECT_EQ(folder->path, shared());
        EXPECT_FALSE(folder->throwaway);
    } else {
        EXPECT_TRUE(folder->throwaway);
        EXPECT_EQ(folder->path.parent_path(), temp());
        // rfind from position 0 can match only at the start, so this tests a prefix: orbenu-1000-x
        // passes for user id 1000, the bare orbenu-1000 does not.
        EXPECT_EQ(folder->path.filename().string().rfind(shared().filename().string() + "-", 0), 0u)
            << folder->path;
    }
    // Whatever was chosen, only the user can enter it now.
    EXPECT_EQ(modeOf(folder->path), 0700u);
    if (GetParam().logged) {
        // This has to be an ASSERT, because the next line indexes the first error.
        ASSERT_EQ(log.errors.size(), 1u);
        EXPECT_NE(log.errors[0].find(*GetParam().logged), std::string::npos) << log.errors[0];
    } else {
        // The streamed front() is evaluated only when the expectation fails, and then the list is
        // not empty.
        EXPECT_TRUE(log.errors.empty()) << log.errors.front();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeFolderChoice,
    ::testing::Values(FolderCase{"the_sessions_own", [](auto& t) { return t.session().string(); },
                                 "session", std::nullopt},
                      FolderCase{"no_session_folder_makes_the_shared_one",
                                 [](auto&) { return std::string(); }, "shared", std::nullopt},
                      FolderCase{"a_session_folder_others_may_enter",
                                 [](auto& t) {
                                     ::chmod(t.session().c_str(), 0755);
                                     return t.session().string();
                                 },
                                 "shared", "hat die Rechte 0755 statt 0700"},
                      FolderCase{"a_session_folder_that_is_a_link",
                                 [](auto& t) {
                                     // The target is the session folder with its mode 0700, so the
                                     // link itself is the one thing left to object to.
                                     fs::create_directory_symlink(t.session(), t.root / "link");
                                     return (t.root / "link").string();
                                 },
                                 "shared", "ist ein symbolischer Link"},
                      FolderCase{"a_relative_session_folder",
                                 [](auto&) { return std::string("run/user"); }, "shared",
                                 "ist kein absoluter Pfad"},
                      // An older run made it with the default mode: it is still the user's own.
                      FolderCase{"the_users_own_shared_folder_others_may_enter",
                                 [](auto& t) {
                                     fs::create_directory(t.shared());
                                     ::chmod(t.shared().c_str(), 0755);
                                     return std::string();
                                 },
                                 "shared", std::nullopt},
                      FolderCase{"a_link_in_place_of_the_shared_folder",
                                 [](auto& t) {
                                     // Again the target is private and the user's own. With no
                                     // session folder given, the choice falls through to a
                                     // throwaway one.
                                     fs::create_directory_symlink(t.session(), t.shared());
                                     return std::string();
                                 },
                                 "throwaway", "ist ein symbolischer Link"},
                      FolderCase{"a_file_in_place_of_the_shared_folder",
                                 [](auto& t) {
                                     std::ofstream(t.shared()) << "x";
                                     return std::string();
                                 },
                                 "throwaway", "wird nicht benutzt"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another user's folder under the shared name: made here by this user, and looked at as if
// for another one, which is what the check compares.
TEST_F(RuntimeFolderTest, ASharedFolderOfAnotherUserIsPassedOverForOneOfItsOwn) {
    RuntimeFolderPlaces other = places("");
    // The real owner stays the current user. For user id 1000 the folder is called orbenu-1001,
    // and the log must name 1000 as the owner it found.
    other.uid = ::geteuid() + 1;
    const fs::path taken = temp() / ("orbenu-" + std::to_string(other.uid));
    fs::create_directory(taken);
    ::chmod(taken.c_str(), 0700);

    const auto folder = chooseRuntimeFolder(other, log);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->throwaway);
    EXPECT_NE(folder->path, taken);
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_NE(log.errors[0].find("gehört Benutzerkennung " + std::to_string(::geteuid())),
              std::string::npos)
        << log.errors[0];

    // A throwaway folder goes at the end of the run with what is in it; a shared one stays.
    std::ofstream(folder->path / "orbenu.lock") << "1\n";
    // The lock file written above means that the folder is not empty, so removal has to take the
    // contents too.
    removeThrowawayFolder(*folder);
    EXPECT_FALSE(fs::exists(folder->path));
    // The folder exists and could be removed, so its survival shows that the flag decides.
    removeThrowawayFolder(RuntimeFolder{.path = taken, .throwaway = false});
    EXPECT_TRUE(fs::exists(taken));
}

TEST_F(RuntimeFolderTest, NoFolderWhereNoneCanBeMade) {
    RuntimeFolderPlaces nowhere = places("");
    // An empty session path and a missing parent leave no place for either the shared or a
    // throwaway folder, and one log entry has to report it.
    nowhere.tempDir = root / "missing";
    EXPECT_FALSE(chooseRuntimeFolder(nowhere, log));
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_NE(log.errors[0].find("kein eigener"), std::string::npos) << log.errors[0];
}

}  // namespace
}  // namespace quorvel
