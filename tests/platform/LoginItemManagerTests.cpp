/*
 * Tests LoginItemManager by letting it read, write and remove an autostart desktop entry below a
 * temporary config folder. The fixture supplies a small executable script as the program and a
 * logger that records errors. Written entries are checked as text and also parsed back into the
 * arguments a session would launch. Hand-written entries check the opposite direction, from file
 * content to reported status. The last cases test the choice of config folder from given values
 * alone.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/LoginItemManager.h"
#include "support/Fakes.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders first. The mode is set after the temporary stream has closed, so
// even a read-only file can be filled, and the umask does not affect the result.
void writeFile(const fs::path& path, const std::string& text, fs::perms mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

std::string readFile(const fs::path& path) {
    std::ifstream input(path, std::ios::binary);
    // Stream buffer iterators keep whitespace and line ends, which the exact comparisons need. A
    // file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(input), {});
}

/// The program a session starts for the entry, parsed by GLib as its launcher does: string
/// escapes, then field codes (only "%%" may appear), then shell-like quoting.
std::vector<std::string> launchedArguments(const fs::path& entry) {
    std::vector<std::string> result;
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    char* exec = nullptr;
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error)) {
        // This call already undoes the key-file escapes, so a doubled backslash in the file
        // arrives here as a single one.
        exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC,
                                     &error);
    }
    if (exec) {
        std::string expanded;
        for (const char* c = exec; *c; ++c) {
            if (*c == '%') {
                EXPECT_EQ(c[1], '%') << "field code in " << exec;
                // Moves on to the second '%', so that a pair adds one character: "100%%" becomes
                // "100%".
                ++c;
            }
            expanded += *c;
        }
        int argc = 0;
        char** argv = nullptr;
        if (g_shell_parse_argv(expanded.c_str(), &argc, &argv, &error)) {
            // Copies the arguments into strings before the array is freed.
            result.assign(argv, argv + argc);
            g_strfreev(argv);
        }
        g_free(exec);
    }
    // One error variable serves all three steps, because a step runs only if the one before it
    // succeeded. A failure is reported here and the result stays empty.
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    g_key_file_free(file);
    return result;
}

class LoginItemManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orbenu-autostart-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and `root`
        // can only be taken from it afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        binary = root / "bin" / "orbenu";
        // The execute bits matter: without them the manager reports notFound and refuses to write
        // an entry.
        writeFile(binary, "#!/bin/sh\nexit 0\n",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec);
    }
    void TearDown() override {
        // The overload with an error code keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The config folder is passed in, so entries land below `root` and not in the user's own
    // autostart folder. Managers made here share one logger, so its error count covers all of
    // them.
    LoginItemManager manager(const fs::path& program) {
        return LoginItemManager(logger, program, root / "config");
    }
    fs::path entry() const { return root / "config" / "autostart" / "orbenu.desktop"; }
    // Lists the whole folder so that a leftover temporary file is noticed. The folder must exist,
    // or the iterator throws.
    std::vector<std::string> autostartFiles() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(root / "config" / "autostart")) {
            names.push_back(item.path().filename().string());
        }
        return names;
    }

    fs::path root;
    fs::path binary;
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
};

TEST_F(LoginItemManagerTest, OnWritesTheEntryAndOffRemovesIt) {
    auto items = manager(binary);
    EXPECT_EQ(items.status(), LoginItemStatus::notRegistered);

    items.setEnabled(true);
    EXPECT_EQ(items.status(), LoginItemStatus::enabled);
    EXPECT_EQ(readFile(entry()), "[Desktop Entry]\nType=Application\nName=Orbenu\nExec=\"" +
                                     binary.string() +
                                     "\" --hidden\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(fs::status(entry()).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                     fs::perms::group_read |
                                                     fs::perms::others_read);
    // New XDG directories are user-only.
    EXPECT_EQ(fs::status(root / "config").permissions(), fs::perms::owner_all);
    EXPECT_EQ(autostartFiles(), std::vector<std::string>{"orbenu.desktop"});
    // The text check above fixes the format; this one shows that a launcher gets the path without
    // its quotes, as one argument.
    EXPECT_EQ(launchedArguments(entry()), (std::vector<std::string>{binary.string(), "--hidden"}));

    items.setEnabled(false);
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(items.status(), LoginItemStatus::notRegistered);
    // Switching off with no entry present must do nothing and log nothing.
    items.setEnabled(false);
    EXPECT_TRUE(logger->errors.empty());
}

TEST_F(LoginItemManagerTest, AlreadyOnLeavesTheEntryUntouched) {
    // Differs from what the manager writes, by its comment and the missing "--hidden", so
    // unchanged text shows that nothing was rewritten.
    const std::string own =
        "[Desktop Entry]\n# kept as it is\nType=Application\nExec=" + binary.string() + "\n";
    writeFile(entry(), own, fs::perms::owner_read | fs::perms::owner_write);
    auto items = manager(binary);
    items.setEnabled(true);
    EXPECT_EQ(readFile(entry()), own);
    EXPECT_TRUE(logger->errors.empty());
}

// The old program exists and is executable, so the entry itself works; it reads as notRegistered
// only because it starts a different file.
TEST_F(LoginItemManagerTest, AnEntryStartingAnotherProgramIsReplacedOnAndRemovedOff) {
    const fs::path old = root / "old" / "orbenu";
    writeFile(old, "#!/bin/sh\n", fs::perms::owner_all);
    writeFile(entry(), LoginItemManager::desktopEntry(old),
              fs::perms::owner_read | fs::perms::owner_write);
    auto items = manager(binary);
    EXPECT_EQ(items.status(), LoginItemStatus::notRegistered);
    items.setEnabled(true);
    EXPECT_EQ(items.status(), LoginItemStatus::enabled);
    EXPECT_EQ(launchedArguments(entry()), (std::vector<std::string>{binary.string(), "--hidden"}));

    // Off removes the entry even when it still starts the old program, and even when our own
    // binary has gone missing meanwhile.
    writeFile(entry(), LoginItemManager::desktopEntry(old),
              fs::perms::owner_read | fs::perms::owner_write);
    // Switching off must not depend on the manager's own program being present.
    manager(root / "bin" / "gone").setEnabled(false);
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_TRUE(logger->errors.empty());
}

struct EntryStatusCase {
    const char* label;
    const char* text;
    LoginItemStatus expected;
    friend void PrintTo(const EntryStatusCase& c, std::ostream* os) { *os << c.label; }
};

class EntryStatus : public LoginItemManagerTest,
                    public ::testing::WithParamInterface<EntryStatusCase> {};

// Builds the same surroundings for each row: a link to the binary, and another executable with the
// same file name in a different folder. Comparing file names alone would therefore not be enough.
TEST_P(EntryStatus, IsReadFromTheFile) {
    // "@BIN@" stands for this binary's path, "@DIR@" for its folder.
    std::string text = GetParam().text;
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@BIN@", binary.string()},
                                      {"@DIR@", binary.parent_path().string()}}) {
        // The search starts from the beginning after each replacement, so the loop ends only
        // because the inserted path does not contain the mark.
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
            text.replace(at, mark.size(), value);
        }
    }
    // "@DIR@" is root/bin, so "@DIR@/../link-to-orbenu" leads to this link. The row expects
    // enabled, hence paths have to be compared after resolving links.
    const fs::path link = root / "link-to-orbenu";
    fs::create_symlink(binary, link);
    writeFile(root / "other" / "orbenu", "#!/bin/sh\n", fs::perms::owner_all);
    writeFile(entry(), text, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(manager(binary).status(), GetParam().expected) << text;
}

// Exec, Hidden and the GNOME switch count only within the [Desktop Entry] group. The program is
// the first word of Exec, so "env @BIN@" starts env and does not match. A missing Exec or an
// unclosed quote reads as notRegistered.
INSTANTIATE_TEST_SUITE_P(
    Entries, EntryStatus,
    ::testing::Values(
        EntryStatusCase{"plain", "[Desktop Entry]\nType=Application\nExec=@BIN@\n",
                        LoginItemStatus::enabled},
        EntryStatusCase{"quoted with arguments", "[Desktop Entry]\nExec=\"@BIN@\" --hidden %u\n",
                        LoginItemStatus::enabled},
        EntryStatusCase{"through a symbolic link",
                        "[Desktop Entry]\nExec=@DIR@/../link-to-orbenu\n",
                        LoginItemStatus::enabled},
        EntryStatusCase{"hidden", "[Desktop Entry]\nExec=@BIN@\nHidden = true\n",
                        LoginItemStatus::notRegistered},
        EntryStatusCase{"not hidden", "[Desktop Entry]\nExec=@BIN@\nHidden=false\n",
                        LoginItemStatus::enabled},
        EntryStatusCase{"switched off for GNOME",
                        "[Desktop Entry]\nExec=@BIN@\nX-GNOME-Autostart-enabled=false\n",
                        LoginItemStatus::notRegistered},
        EntryStatusCase{"hidden only in another group",
                        "[Desktop Entry]\nExec=@BIN@\n[Desktop Action x]\nHidden=true\n",
                        LoginItemStatus::enabled},
        EntryStatusCase{"another program", "[Desktop Entry]\nExec=@DIR@/../other/orbenu --hidden\n",
                        LoginItemStatus::notRegistered},
        EntryStatusCase{"a program that is gone", "[Desktop Entry]\nExec=/opt/orbenu/orbenu\n",
                        LoginItemStatus::notRegistered},
        EntryStatusCase{
            "our path only in another group",
            "[Desktop Entry]\nExec=/opt/orbenu/orbenu\n[Desktop Action x]\nExec=@BIN@\n",
            LoginItemStatus::notRegistered},
        EntryStatusCase{"our path as an argument", "[Desktop Entry]\nExec=env @BIN@\n",
                        LoginItemStatus::notRegistered},
        EntryStatusCase{"no Exec", "[Desktop Entry]\nType=Application\n",
                        LoginItemStatus::notRegistered},
        EntryStatusCase{"unclosed quote", "[Desktop Entry]\nExec=\"@BIN@\n",
                        LoginItemStatus::notRegistered}));

TEST_F(LoginItemManagerTest, AProgramNamedWithoutAPathIsLookedUpInPath) {
    writeFile(entry(), "[Desktop Entry]\nExec=orbenu --hidden\n",
              fs::perms::owner_read | fs::perms::owner_write);
    const char* saved = std::getenv("PATH");
    // Copied before PATH is changed, as setenv may invalidate the pointer held in `saved`.
    const std::string previous = saved ? saved : "";
    // This folder does not exist. Placed first in PATH, it makes the lookup carry on to the second
    // folder; alone, it leaves the name unresolved.
    const std::string elsewhere = (root / "nowhere").string();
    ::setenv("PATH", (elsewhere + ":" + binary.parent_path().string()).c_str(), 1);
    EXPECT_EQ(manager(binary).status(), LoginItemStatus::enabled);
    ::setenv("PATH", elsewhere.c_str(), 1);
    EXPECT_EQ(manager(binary).status(), LoginItemStatus::notRegistered);
    // An unset PATH is removed again, since an empty one would not be the same state.
    saved ? ::setenv("PATH", previous.c_str(), 1) : ::unsetenv("PATH");
}

TEST_F(LoginItemManagerTest, AHiddenEntryIsReplacedWhenSwitchedOn) {
    writeFile(entry(), "[Desktop Entry]\nHidden=true\n",
              fs::perms::owner_read | fs::perms::owner_write);
    auto items = manager(binary);
    // A hidden entry is already off, so its file stays. An entry for another program also reads as
    // notRegistered but is removed, so status alone cannot decide the removal.
    items.setEnabled(false);
    EXPECT_TRUE(fs::exists(entry()));
    items.setEnabled(true);
    EXPECT_EQ(items.status(), LoginItemStatus::enabled);
    EXPECT_EQ(launchedArguments(entry()), (std::vector<std::string>{binary.string(), "--hidden"}));
}

TEST_F(LoginItemManagerTest, AMissingOrNonExecutableBinaryIsNotFound) {
    const fs::path plain = root / "bin" / "plain";
    writeFile(plain, "data", fs::perms::owner_read | fs::perms::owner_write);
    // In order: no file, a file without execute bits, a folder, an empty path and a relative path.
    // The folder shows that execute bits alone do not make a program.
    for (const fs::path& program :
         {root / "bin" / "missing", plain, root / "bin", fs::path{}, fs::path("bin/orbenu")}) {
        auto items = manager(program);
        EXPECT_EQ(items.status(), LoginItemStatus::notFound) << program;
        items.setEnabled(true);
        EXPECT_FALSE(fs::exists(entry())) << program;
    }
    // One line per refused switch-on, five in all; asking for the status adds none.
    ASSERT_EQ(logger->errors.size(), 5u);
    EXPECT_TRUE(logger->errors[0].starts_with("LoginItemManager Fehler: ")) << logger->errors[0];
}

TEST_F(LoginItemManagerTest, AnUnwritableAutostartDirectoryIsLogged) {
    // A plain file where the folder belongs makes creation fail whatever rights the tests run
    // with, which a folder without write permission would not do for root.
    writeFile(root / "config" / "autostart", "a file, not a directory", fs::perms::owner_read);
    auto items = manager(binary);
    EXPECT_EQ(items.status(), LoginItemStatus::notRegistered);
    EXPECT_NO_THROW(items.setEnabled(true));
    EXPECT_NO_THROW(items.setEnabled(false));
    // Only switching on logs here. The status call and switching off find no entry and stay
    // silent.
    ASSERT_EQ(logger->errors.size(), 1u);
    EXPECT_TRUE(logger->errors[0].starts_with("LoginItemManager Fehler: cannot create "))
        << logger->errors[0];
}

TEST_F(LoginItemManagerTest, AnUnreadableEntryIsLoggedAndNeverReplaced) {
    // Creates a folder under the entry's own name, so it can neither be read as a file nor be
    // replaced by renaming a file over it.
    fs::create_directories(entry());
    auto items = manager(binary);
    EXPECT_EQ(items.status(), LoginItemStatus::notRegistered);
    EXPECT_NO_THROW(items.setEnabled(true));
    EXPECT_TRUE(fs::is_directory(entry()));
    // The failed write leaves no temporary file behind.
    EXPECT_EQ(autostartFiles(), std::vector<std::string>{"orbenu.desktop"});
    // A lower bound, because the status call and the switch-on both meet the unreadable entry; how
    // many lines each adds is left open.
    ASSERT_GE(logger->errors.size(), 2u);
    for (const auto& line : logger->errors) {
        EXPECT_TRUE(line.starts_with("LoginItemManager Fehler: ")) << line;
    }
}

class UnusualProgramPath : public LoginItemManagerTest,
                           public ::testing::WithParamInterface<const char*> {};

// The path must survive three layers of encoding: key-file escapes, doubled '%' and shell quoting.
// A folder named "100% %u" has to be stored as "100%% %%u", which launchedArguments turns back
// into the original.
TEST_P(UnusualProgramPath, StartsExactlyThatProgram) {
    const fs::path program = root / GetParam() / "orbenu";
    writeFile(program, "#!/bin/sh\n", fs::perms::owner_all);
    auto items = manager(program);
    items.setEnabled(true);
    ASSERT_EQ(items.status(), LoginItemStatus::enabled);
    EXPECT_EQ(launchedArguments(entry()), (std::vector<std::string>{program.string(), "--hidden"}));
    EXPECT_TRUE(logger->errors.empty());
}

// Quotes, backticks and '$' test the shell quoting, '%' the field codes, and tab, newline and
// carriage return the key-file escapes. Backslashes matter to two layers at once. No name
// generator is given, so cases are numbered; these strings could not serve as test names.
INSTANTIATE_TEST_SUITE_P(Paths, UnusualProgramPath,
                         ::testing::Values("My Apps", "quote\"tick`$(touch pwned)${HOME}",
                                           "back\\slash\\\\twice\\", "100% %u %f %%",
                                           "tab\tnew\nline\rreturn",
                                           "semi;colon & pipe | 'single' #hash ~tilde *?<>()",
                                           "Ünïcödé ✓", "equals=sign [group]"));

// Key files have escapes for tab, newline and carriage return but none for the bell character, so
// such a path is refused with one logged error and no entry.
TEST_F(LoginItemManagerTest, AProgramPathWithAControlCharacterIsRefused) {
    const fs::path program = root / "bell\a" / "orbenu";
    writeFile(program, "#!/bin/sh\n", fs::perms::owner_all);
    auto items = manager(program);
    items.setEnabled(true);
    EXPECT_FALSE(fs::exists(entry()));
    ASSERT_EQ(logger->errors.size(), 1u);
}

// An empty optional stands for an unset variable, which is kept apart from one set to an empty
// string.
struct ConfigHomeCase {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;
    friend void PrintTo(const ConfigHomeCase& c, std::ostream* os) {
        *os << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
    }
};

class ConfigHome : public ::testing::TestWithParam<ConfigHomeCase> {};

TEST_P(ConfigHome, FollowsTheBaseDirectoryRules) {
    // Both values are passed as arguments, so the process environment need not be changed.
    EXPECT_EQ(LoginItemManager::configHome(GetParam().xdg, GetParam().home),
              fs::path(GetParam().expected));
}

// Only an absolute first value is used. "relative/cfg", an empty string and an unset value all
// fall back to "/home/u/.config".
INSTANTIATE_TEST_SUITE_P(
    Environments, ConfigHome,
    ::testing::Values(ConfigHomeCase{"/x/cfg", "/home/u", "/x/cfg"},
                      ConfigHomeCase{"relative/cfg", "/home/u", "/home/u/.config"},
                      ConfigHomeCase{"", "/home/u", "/home/u/.config"},
                      ConfigHomeCase{std::nullopt, "/home/u", "/home/u/.config"}));

}  // namespace
}  // namespace quorvel
