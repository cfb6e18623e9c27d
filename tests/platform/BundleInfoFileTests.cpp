/*
 * Checks how Info.json is read, located and installed as the process-wide bundle info. The
 * parameterised tests work in temporary directories that are removed afterwards, covering unusable
 * contents and the choice between two locations. The last test uses the real file beside the test
 * binary and changes shared state, so it puts the earlier value back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/ports/BundleInfo.h"
#include "platform/BundleInfoFile.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

/// An Info.json of the test's own in a fresh temporary directory.
class BundleFile {
  public:
    explicit BundleFile(const std::string& json) {
        // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer that it can modify.
        std::string pattern = (fs::temp_directory_path() / "bundleinfo-XXXXXX").string();
        directory_ = mkdtemp(pattern.data());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test reads it.
        std::ofstream(path()) << json;
    }
    ~BundleFile() { fs::remove_all(directory_); }
    fs::path path() const { return directory_ / "Info.json"; }
    const fs::path& directory() const { return directory_; }

  private:
    fs::path directory_;
};

struct FileCase {
    const char* label;
    std::optional<std::string> contents;  // none: no file at all
    // GoogleTest finds this by argument-dependent lookup and prints the label in failure messages
    // instead of the raw bytes of the struct.
    friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.label; }
};

class BundleInfoFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(BundleInfoFile, UnusableFileHoldsNoKeys) {
    const auto& contents = GetParam().contents;
    BundleFile file(contents.value_or(""));
    // The fixture always writes a file, so "missing" and "empty" both start with an empty one;
    // only "missing" then deletes it.
    if (!contents) {
        fs::remove(file.path());
    }
    const BundleInfo info = readBundleInfo(file.path());
    EXPECT_EQ(info.string("SUPABASE_URL"), std::nullopt);
    EXPECT_FALSE(info.isCloudConfigured());
}

INSTANTIATE_TEST_SUITE_P(Cases, BundleInfoFile,
                         ::testing::Values(FileCase{"missing", std::nullopt}, FileCase{"empty", ""},
                                           FileCase{"notJson", "SUPABASE_URL=x"},
                                           FileCase{"array", "[\"SUPABASE_URL\"]"}),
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
    // Both folders exist in every case, so only the presence of Info.json inside them varies. The
    // fixture also leaves an Info.json in the root itself, so "neither" shows that one is not
    // picked up.
    fs::create_directories(root / "bin");
    fs::create_directories(root / "share" / "orbenu");
    if (param.besideBinary) {
        std::ofstream(root / "bin" / "Info.json") << "{}";
    }
    if (param.inDataFolder) {
        std::ofstream(root / "share" / "orbenu" / "Info.json") << "{}";
    }
    // A null expectation becomes an empty path, the result required when no file is found.
    const fs::path expected = param.expected ? root / param.expected : fs::path();
    EXPECT_EQ(locateBundleInfo(root / "bin"), expected);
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
    // Stops the test before any shared state is touched if the file is absent.
    ASSERT_TRUE(fs::exists(beside));
    EXPECT_EQ(bundleInfoOfRunningExecutable(), beside);
    const BundleInfo own = readBundleInfo(beside);
    // Kept so the last line can reinstall it for later tests in this process. The checks in
    // between are EXPECT, not ASSERT, because a fatal failure would return early and skip that
    // restore.
    const auto previous = MainBundleInfo::get();
    installMainBundleInfo();
    EXPECT_EQ(infoPlistString("SUPABASE_URL"), own.string("SUPABASE_URL"));
    EXPECT_EQ(MainBundleInfo::get()->isCloudConfigured(), own.isCloudConfigured());
    EXPECT_TRUE(infoPlistString("CFBundleShortVersionString").has_value());
    MainBundleInfo::install(previous);
}

}  // namespace
}  // namespace quorvel
