#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/BundleInfo.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

/// An Info.json of the test's own in a fresh temporary directory.
class BundleFile {
  public:
    explicit BundleFile(const std::string& json) {
        std::string pattern = (fs::temp_directory_path() / "bundleinfo-XXXXXX").string();
        directory_ = mkdtemp(pattern.data());
        std::ofstream(path()) << json;
    }
    ~BundleFile() { fs::remove_all(directory_); }
    fs::path path() const { return directory_ / "Info.json"; }
    const fs::path& directory() const { return directory_; }

  private:
    fs::path directory_;
};

struct ValueCase {
    const char* label;
    const char* jsonValue;  // nullptr: key missing
    std::optional<std::string> expected;
    friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.label; }
};

class BundleInfoValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(BundleInfoValue, ReadsOnlyUsableText) {
    const auto& param = GetParam();
    const std::string json = param.jsonValue
                                 ? std::string("{\"SUPABASE_URL\":") + param.jsonValue + "}"
                                 : std::string("{\"OTHER\":\"x\"}");
    BundleFile file(json);
    EXPECT_EQ(BundleInfo(file.path()).string("SUPABASE_URL"), param.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BundleInfoValue,
    ::testing::Values(
        ValueCase{"present", "\"https://x.supabase.co\"", "https://x.supabase.co"},
        ValueCase{"missing", nullptr, std::nullopt}, ValueCase{"empty", "\"\"", std::nullopt},
        ValueCase{"number", "42", std::nullopt}, ValueCase{"boolean", "true", std::nullopt},
        ValueCase{"null", "null", std::nullopt},
        ValueCase{"placeholder", "\"CHANGE-ME\"", std::nullopt},
        ValueCase{"placeholderInside", "\"https://CHANGE-ME.supabase.co\"", std::nullopt},
        ValueCase{"lowerCaseLettersPass", "\"https://change-me.example\"",
                  "https://change-me.example"},
        ValueCase{"trailingSpaceKept", "\"key \"", "key "},
        ValueCase{"onlySpacesKept", "\" \"", " "}),
    [](const auto& info) { return std::string(info.param.label); });

struct FileCase {
    const char* label;
    std::optional<std::string> contents;  // none: no file at all
    friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.label; }
};

class BundleInfoFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(BundleInfoFile, UnusableFileHoldsNoKeys) {
    const auto& contents = GetParam().contents;
    BundleFile file(contents.value_or(""));
    if (!contents) {
        fs::remove(file.path());
    }
    const BundleInfo info(file.path());
    EXPECT_EQ(info.string("SUPABASE_URL"), std::nullopt);
    EXPECT_FALSE(info.isCloudConfigured());
}

INSTANTIATE_TEST_SUITE_P(Cases, BundleInfoFile,
                         ::testing::Values(FileCase{"missing", std::nullopt}, FileCase{"empty", ""},
                                           FileCase{"notJson", "SUPABASE_URL=x"},
                                           FileCase{"array", "[\"SUPABASE_URL\"]"}),
                         [](const auto& info) { return std::string(info.param.label); });

struct CloudCase {
    const char* label;
    const char* json;
    bool configured;
    friend void PrintTo(const CloudCase& c, std::ostream* os) { *os << c.label; }
};

class CloudConfigured : public ::testing::TestWithParam<CloudCase> {};

TEST_P(CloudConfigured, NeedsBothBackendKeys) {
    BundleFile file(GetParam().json);
    EXPECT_EQ(BundleInfo(file.path()).isCloudConfigured(), GetParam().configured);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudConfigured,
    ::testing::Values(
        CloudCase{"both", R"({"SUPABASE_URL":"https://x.co","SUPABASE_PUBLISHABLE_KEY":"k"})",
                  true},
        CloudCase{"keyEmpty", R"({"SUPABASE_URL":"https://x.co","SUPABASE_PUBLISHABLE_KEY":""})",
                  false},
        CloudCase{"urlMissing", R"({"SUPABASE_PUBLISHABLE_KEY":"k"})", false},
        CloudCase{"placeholders",
                  R"({"SUPABASE_URL":"CHANGE-ME","SUPABASE_PUBLISHABLE_KEY":"CHANGE-ME"})", false},
        // Whether the address is usable is for the client factory to decide.
        CloudCase{"notAUrl", R"({"SUPABASE_URL":"not a url","SUPABASE_PUBLISHABLE_KEY":"k"})",
                  true}),
    [](const auto& info) { return std::string(info.param.label); });

struct LocateCase {
    const char* label;
    bool besideBinary;     // a build tree's file
    bool inDataFolder;     // an installed prefix's file
    const char* expected;  // relative to the prefix; nullptr: none
    friend void PrintTo(const LocateCase& c, std::ostream* os) { *os << c.label; }
};

class BundleInfoLocate : public ::testing::TestWithParam<LocateCase> {};

TEST_P(BundleInfoLocate, PrefersTheBuildTreeThenTheInstalledDataFolder) {
    const auto& param = GetParam();
    BundleFile prefix("{}");
    const fs::path& root = prefix.directory();
    fs::create_directories(root / "bin");
    fs::create_directories(root / "share" / "orbenu");
    if (param.besideBinary) {
        std::ofstream(root / "bin" / "Info.json") << "{}";
    }
    if (param.inDataFolder) {
        std::ofstream(root / "share" / "orbenu" / "Info.json") << "{}";
    }
    const fs::path expected = param.expected ? root / param.expected : fs::path();
    EXPECT_EQ(BundleInfo::locate(root / "bin"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BundleInfoLocate,
    ::testing::Values(LocateCase{"buildTree", true, false, "bin/Info.json"},
                      LocateCase{"installed", false, true, "share/orbenu/Info.json"},
                      LocateCase{"bothTakesTheBuildTree", true, true, "bin/Info.json"},
                      LocateCase{"neither", false, false, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BundleInfoOfThisBuild, IsTheFileBesideTheTestBinary) {
    // The build writes Info.json beside the executables of its tree; its placeholders keep a
    // plain build local-only.
    const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "Info.json";
    ASSERT_TRUE(fs::exists(beside));
    EXPECT_EQ(BundleInfo::ofRunningExecutable(), beside);
    const BundleInfo own(beside);
    EXPECT_EQ(infoPlistString("SUPABASE_URL"), own.string("SUPABASE_URL"));
    EXPECT_EQ(mainBundleInfo().isCloudConfigured(), own.isCloudConfigured());
    EXPECT_TRUE(infoPlistString("CFBundleShortVersionString").has_value());
}

}  // namespace
}  // namespace quorvel
