/*
 * Checks how the app reads its arguments and how it keeps sign-in links out of sight. A table of
 * argument lists goes through CommandLine::parse, and the usage text is searched for the words it
 * must contain. The last test works a level lower, on a raw argv: hideCallbackArguments wipes
 * links in place and returns a new list of pointers without them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/launch/CommandLine.h"

namespace quorvel {
namespace {

// One argument list and what parse() must make of it.
struct CommandLineCase {
    QStringList arguments;
    CommandLine::Action action;
    bool hidden;
    /// A text the refusal names; empty when it is not refused.
    QString error;
};

TEST(CommandLineTest, ReadsWhatAStartAsksFor) {
    using Action = CommandLine::Action;
    const QString link = "orbenu-auth://oauth/callback#access_token=a&refresh_token=r";
    const std::vector<CommandLineCase> cases = {
        {{}, Action::run, false, {}},
        {{"--hidden"}, Action::run, true, {}},
        {{link}, Action::run, false, {}},
        {{"--hidden", link}, Action::run, true, {}},
        {{"--help"}, Action::showHelp, false, {}},
        {{"-h"}, Action::showHelp, false, {}},
        {{"--version"}, Action::showVersion, false, {}},
        {{"-v"}, Action::showVersion, false, {}},
        {{"--help", "--version"}, Action::showHelp, false, {}},
        {{"--frobnicate"}, Action::refuse, false, "frobnicate"},
        {{"-x"}, Action::refuse, false, "x"},
        {{link, "--tokens"}, Action::refuse, false, "tokens"},
        // Qt's own options are Qt's to read.
        {{"-platform", "offscreen", "--hidden"}, Action::run, true, {}},
        {{"-style=Fusion", "-reverse"}, Action::run, false, {}},
        {{"-platform"}, Action::refuse, false, "platform"},
        // After "--" nothing is an option.
        {{"--", "--hidden"}, Action::run, false, {}},
    };
    for (const auto& [arguments, action, hidden, error] : cases) {
        // Names the argument list in any failure below, since all cases share the same lines.
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CommandLine commandLine = CommandLine::parse(arguments);
        EXPECT_EQ(commandLine.action, action);
        EXPECT_EQ(commandLine.hidden, hidden);
        // The list comes back whole in every case, links, Qt's options and refused ones included.
        EXPECT_EQ(commandLine.arguments, arguments);
        // Every text contains the empty string, so contains() would prove nothing for cases that
        // expect no error.
        if (error.isEmpty()) {
            EXPECT_TRUE(commandLine.error.isEmpty()) << commandLine.error.toStdString();
        } else {
            EXPECT_TRUE(commandLine.error.contains(error)) << commandLine.error.toStdString();
        }
    }
}

TEST(CommandLineTest, TheUsageNamesWhatTheAppTakes) {
    const QString usage = CommandLine::usage();
    for (const char* part : {"--hidden", "--help", "--version", "sign-in link", "orbenu-auth:"}) {
        EXPECT_TRUE(usage.contains(QLatin1String(part))) << part;
    }
}

// What /proc/<pid>/cmdline shows is the memory argv points into.
TEST(CommandLineTest, SignInLinksLeaveTheArgumentMemoryAndTheVectorForQt) {
    // The arguments are strings of the test's own because the call writes into their memory, which
    // literals would not allow.
    std::string program = "orbenu";
    std::string hidden = "--hidden";
    // Upper case on purpose: the scheme must be recognised in any case.
    std::string link = "ORBENU-AUTH://oauth/callback#access_token=secret&refresh_token=more";
    std::string platform = "-platform";
    std::string offscreen = "offscreen";
    std::vector<char*> argv = {program.data(),  hidden.data(),    link.data(),
                               platform.data(), offscreen.data(), nullptr};
    const std::size_t linkLength = link.size();

    const std::vector<char*> kept = hideCallbackArguments(5, argv.data());

    // The comparison covers the full length, so text left behind after a first zero byte would
    // fail it.
    EXPECT_EQ(link, std::string(linkLength, '\0'));
    // Four of the five arguments stay, plus the null pointer that ends an argv.
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_STREQ(kept[0], "orbenu");
    EXPECT_STREQ(kept[1], "--hidden");
    EXPECT_STREQ(kept[2], "-platform");
    EXPECT_STREQ(kept[3], "offscreen");
    EXPECT_EQ(kept[4], nullptr);
    // The program's own name is never taken for a link.
    std::string odd = "orbenu-auth:odd-program-name";
    std::vector<char*> only = {odd.data(), nullptr};
    // The name and the closing null pointer.
    EXPECT_EQ(hideCallbackArguments(1, only.data()).size(), 2u);
    EXPECT_EQ(odd, "orbenu-auth:odd-program-name");
}

}  // namespace
}  // namespace quorvel
