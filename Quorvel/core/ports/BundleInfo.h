#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

/// The build's configuration keys, from the JSON object file that the build writes (platform/
/// finds and reads it: BundleInfoFile). A value counts only when it is non-empty text without
/// the build's placeholder, so a build without real keys runs local-only. Thread contract:
/// immutable once built; any thread may read it, nothing blocks.
class BundleInfo {
  public:
    /// Holds no keys.
    BundleInfo() = default;

    /// The keys of the file's text; text that is not a JSON object holds no keys.
    static BundleInfo fromJson(std::string_view text);

    /// The text under the key; none when it is missing, not text, empty or holds "CHANGE-ME".
    /// The text is returned as it stands, surrounding spaces included.
    std::optional<std::string> string(std::string_view key) const;

    /// Both backend keys are present. Whether the address is a valid URL is not checked here.
    bool isCloudConfigured() const;

  private:
    std::map<std::string, std::string, std::less<>> strings_;
};

/// The running build's configuration, installed once by the app at start-up. Until then the
/// build holds no keys. Thread contract: any thread.
class MainBundleInfo {
  public:
    static void install(std::shared_ptr<const BundleInfo> info);
    /// The installed configuration; one without keys when none is installed.
    static std::shared_ptr<const BundleInfo> get();
};

/// One configuration key of the running build, as `BundleInfo::string`.
std::optional<std::string> infoPlistString(std::string_view key);

}  // namespace quorvel
