#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

/// The build's configuration keys, read from the JSON object file that the build writes (beside
/// the executables in a build tree, in the data folder once installed). A value counts only when
/// it is non-empty text without the build's placeholder, so a build without real keys runs
/// local-only. Thread contract: immutable once built; any thread may read it, nothing blocks.
class BundleInfo {
  public:
    /// Reads the file once; a missing or unreadable file, or one that is not a JSON object,
    /// holds no keys.
    explicit BundleInfo(const std::filesystem::path& file);

    /// The text under the key; none when it is missing, not text, empty or holds "CHANGE-ME".
    /// The text is returned as it stands, surrounding spaces included.
    std::optional<std::string> string(std::string_view key) const;

    /// Both backend keys are present. Whether the address is a valid URL is not checked here.
    bool isCloudConfigured() const;

    /// The Info.json for an executable in `executableDirectory`: the one beside it (a build
    /// tree), else the one in the installed data folder relative to it. Empty when neither
    /// exists.
    static std::filesystem::path locate(const std::filesystem::path& executableDirectory);

    /// `locate` for the running executable.
    static std::filesystem::path ofRunningExecutable();

  private:
    std::map<std::string, std::string, std::less<>> strings_;
};

/// The process-wide reader over the running executable's file, read on first use.
const BundleInfo& mainBundleInfo();

/// One configuration key of the running build, as `BundleInfo::string`.
std::optional<std::string> infoPlistString(std::string_view key);

}  // namespace quorvel
