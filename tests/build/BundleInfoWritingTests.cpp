// Configures a small project through the build's own Info.json writer, as a packager passes
// the backend keys with -D, and reads the file back with the app's reader.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "core/ports/BundleInfo.h"
#include "platform/BundleInfoFile.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TemporaryDirectory;

constexpr const char* kKeys[] = {"SUPABASE_URL", "SUPABASE_PUBLISHABLE_KEY", "WEB_LOGIN_URL",
                                 "WEB_PORTAL_URL"};

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class BundleInfoWriting : public ::testing::Test {
  protected:
    /// Configures the project in `binary_`; the arguments go to cmake as they stand.
    void configure(const std::vector<std::string>& definitions) {
        std::vector<std::string> arguments = {
            ORBENU_CMAKE_COMMAND,       "-S",
            ORBENU_BUNDLE_INFO_PROJECT, "-B",
            binary_.path().string(),    "-DORBENU_SOURCE_DIR=" ORBENU_SOURCE_DIR};
        arguments.insert(arguments.end(), definitions.begin(), definitions.end());
        const auto result = test::runToEnd(arguments, {"PATH=/usr/bin:/bin"}, 60s);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        // A value must never make cmake warn or stumble; the writer treats it as plain text.
        EXPECT_EQ(result.output.find("Warning"), std::string::npos) << result.output;
    }

    fs::path file() const { return binary_.path() / "Info.json"; }

    nlohmann::json parsed() const {
        return nlohmann::json::parse(readFile(file()), nullptr, /*allow_exceptions=*/false);
    }

    TemporaryDirectory binary_;
};

struct ValueCase {
    const char* label;
    std::string value;
    friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.label; }
};

class BundleInfoValues : public BundleInfoWriting,
                         public ::testing::WithParamInterface<ValueCase> {};

TEST_P(BundleInfoValues, AreWrittenVerbatim) {
    const std::string& value = GetParam().value;
    std::vector<std::string> definitions;
    for (const char* key : kKeys) {
        definitions.push_back(std::string("-D") + key + "=" + value);
    }
    ASSERT_NO_FATAL_FAILURE(configure(definitions));

    const auto json = parsed();
    ASSERT_TRUE(json.is_object()) << readFile(file());
    EXPECT_EQ(json.size(), std::size(kKeys) + 1) << json.dump();
    EXPECT_EQ(json.value("CFBundleShortVersionString", ""), "1.2.3");
    const BundleInfo info = readBundleInfo(file());
    for (const char* key : kKeys) {
        EXPECT_EQ(json.value(key, ""), value) << key;
        EXPECT_EQ(info.string(key), value) << key;
    }

    // A later configure run (a rebuild that re-runs cmake) takes the values from the cache
    // and must write the same file.
    const std::string first = readFile(file());
    ASSERT_NO_FATAL_FAILURE(configure({}));
    EXPECT_EQ(readFile(file()), first);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BundleInfoValues,
    ::testing::Values(ValueCase{"plainAddress", "https://abcdefgh.supabase.co"},
                      ValueCase{"variableReferences", "https://${CMAKE_SOURCE_DIR}/$ENV{HOME}/${"},
                      ValueCase{"configureReferences", "sb_@PROJECT_VERSION@_@key@"},
                      ValueCase{"generatorExpression", "$<TARGET_FILE:orbenu>"},
                      ValueCase{"quotes", R"(sb_"publishable"_key")"},
                      ValueCase{"backslashes", R"(a\b\\c\"d\n\u0041\)"},
                      ValueCase{"jsonInjection", R"(x","SUPABASE_URL":"https://evil.example)"},
                      ValueCase{"semicolons", R"(a;b\;c;;)"},
                      ValueCase{"controlCharacters", "tab\there\x01\x1b[0m\x1f\x7f"},
                      ValueCase{"leadingSpaces", "  key"},
                      ValueCase{"brackets", "[[x]] [=[y]=] # not a comment"},
                      ValueCase{"nonAscii", "Caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(BundleInfoWriting, PlainBuildIsLocalOnly) {
    ASSERT_NO_FATAL_FAILURE(configure({}));
    const auto json = parsed();
    // The placeholders are written, so the file shows what a release build must set.
    EXPECT_EQ(json.value("SUPABASE_URL", ""), "CHANGE-ME");
    EXPECT_EQ(json.value("SUPABASE_PUBLISHABLE_KEY", ""), "CHANGE-ME");
    EXPECT_FALSE(json.contains("WEB_LOGIN_URL"));
    EXPECT_FALSE(readBundleInfo(file()).isCloudConfigured());
}

TEST_F(BundleInfoWriting, EmptyValuesAreLeftOut) {
    ASSERT_NO_FATAL_FAILURE(configure({"-DSUPABASE_URL=https://x.supabase.co",
                                       "-DSUPABASE_PUBLISHABLE_KEY=", "-DWEB_LOGIN_URL="}));
    const auto json = parsed();
    EXPECT_EQ(json.value("SUPABASE_URL", ""), "https://x.supabase.co");
    EXPECT_FALSE(json.contains("SUPABASE_PUBLISHABLE_KEY"));
    EXPECT_FALSE(json.contains("WEB_LOGIN_URL"));
    EXPECT_FALSE(readBundleInfo(file()).isCloudConfigured());
}

}  // namespace
}  // namespace quorvel
