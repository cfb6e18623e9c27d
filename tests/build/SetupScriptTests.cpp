// Runs the set-up script against stand-ins for the system's commands (id, dpkg-query, sudo,
// su, apt-get) that log what they are asked, so every kind of user can be played on any
// machine without installing anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "ChildProcess.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TemporaryDirectory;

// Compared as text with the logged command lines, so order and spacing must match what the script
// passes to apt-get.
constexpr const char* kInstallOptions =
    "install -y -q -o DPkg::Lock::Timeout=600 "
    "--no-install-recommends";

class SetupScript : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(bin());
        // Installed unless named in $MISSING; the package is the last argument.
        stub("dpkg-query",
             "for last; do :; done\n"
             "case \" $MISSING \" in *\" $last \"*) exit 1 ;; esac\n"
             "printf 'install ok installed'\n");
        // Appending keeps the calls in order. "$*" joins the arguments with spaces, so the log
        // does not show how they were quoted.
        stub("apt-get", "echo \"apt-get $*\" >> \"$LOG\"\n");
        // PATH will hold nothing but bin(), so the real tools the script may use have to be linked
        // in.
        for (const char* tool : {"grep", "env"}) {
            fs::create_symlink(fs::path("/usr/bin") / tool, bin() / tool);
        }
    }

    fs::path bin() const { return directory_.path() / "bin"; }
    fs::path log() const { return directory_.path() / "log"; }

    void stub(const std::string& name, const std::string& body) {
        std::ofstream(bin() / name) << "#!/bin/sh\n" << body;
        fs::permissions(bin() / name, fs::perms::owner_all);
    }

    // Prints the uid whatever options it is given.
    void playUser(int uid) { stub("id", "echo " + std::to_string(uid) + "\n"); }
    // Logs the command without running it, so a call through sudo leaves one "sudo ..." line and
    // none from apt-get.
    void provideSudo() { stub("sudo", "echo \"sudo $*\" >> \"$LOG\"\n"); }

    // `missing` holds package names separated by spaces; dpkg-query reports the others as
    // installed. With PATH limited to bin(), a real sudo or apt-get is not found by name.
    test::RunResult run(const std::string& missing) {
        return test::runToEnd(
            {"/bin/bash", ORBENU_SOURCE_DIR "/scripts/setup.sh"},
            {"PATH=" + bin().string(), "MISSING=" + missing, "LOG=" + log().string()}, 30s);
    }

    std::string logged() const {
        std::ifstream in(log());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    TemporaryDirectory directory_;
};

struct UserCase {
    const char* label;
    int uid;
    bool hasSudo;
    std::string expectedLog;
    friend void PrintTo(const UserCase& c, std::ostream* os) { *os << c.label; }
};

class SetupScriptUsers : public SetupScript, public ::testing::WithParamInterface<UserCase> {};

TEST_P(SetupScriptUsers, InstallsWhatIsMissing) {
    playUser(GetParam().uid);
    if (GetParam().hasSudo) {
        provideSudo();
    }
    const auto result = run("libgtest-dev desktop-file-utils");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(logged(), GetParam().expectedLog);
}

// Both root cases expect the same log: uid 0 must call apt-get directly even when sudo is present.
// For the ordinary user, env comes after sudo so that DEBIAN_FRONTEND is set for apt-get whatever
// sudo does to the caller's environment.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupScriptUsers,
    ::testing::Values(UserCase{"root", 0, false,
                               std::string("apt-get update -q\napt-get ") + kInstallOptions +
                                   " libgtest-dev desktop-file-utils\n"},
                      UserCase{"rootWithSudoAround", 0, true,
                               std::string("apt-get update -q\napt-get ") + kInstallOptions +
                                   " libgtest-dev desktop-file-utils\n"},
                      UserCase{"userWithSudo", 1000, true,
                               std::string("sudo apt-get update -q\n"
                                           "sudo env DEBIAN_FRONTEND=noninteractive apt-get ") +
                                   kInstallOptions + " libgtest-dev desktop-file-utils\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SetupScript, NothingMissingRunsNothing) {
    playUser(1000);
    const auto result = run("");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "");
    // Not even the package lists may be refreshed when there is nothing to install.
    EXPECT_FALSE(fs::exists(log()));
}

TEST_F(SetupScript, UserWithoutSudoIsToldTheRootCommand) {
    playUser(1000);
    const auto result = run("libgtest-dev desktop-file-utils");
    EXPECT_NE(result.exitCode, 0) << result.output;
    EXPECT_FALSE(fs::exists(log())) << logged();
    EXPECT_NE(result.output.find("libgtest-dev desktop-file-utils"), std::string::npos)
        << result.output;
    // Advice that mentions sudo would be no use to a user who lacks it.
    EXPECT_EQ(result.output.find("sudo"), std::string::npos) << result.output;

    // The suggested command, pasted into a shell as it stands, installs exactly those.
    std::istringstream lines(result.output);
    std::string line;
    std::string command;
    while (std::getline(lines, line)) {
        if (line.find("su - -c ") != std::string::npos) {
            command = line;
        }
    }
    ASSERT_FALSE(command.empty()) << result.output;
    // Added only now, after the script has run. It accepts just the form `su - -c <command>` and
    // runs the third argument in a shell, so a command whose quoting falls apart fails or logs
    // something else.
    stub("su", "[ \"$1 $2\" = \"- -c\" ] && exec /bin/sh -c \"$3\"\n");
    const auto pasted = test::runToEnd({"/bin/sh", "-c", command},
                                       {"PATH=" + bin().string(), "LOG=" + log().string()}, 30s);
    EXPECT_EQ(pasted.exitCode, 0) << pasted.output;
    // The log was still absent after the script's run, so these lines come from the pasted command
    // alone. Its update has no -q, unlike the one the script runs itself.
    EXPECT_EQ(logged(), std::string("apt-get update\napt-get ") + kInstallOptions +
                            " libgtest-dev desktop-file-utils\n");
}

}  // namespace
}  // namespace quorvel
