/*
 * Loads text settings from a JSON file located from the running executable's folder. The
 * constructor does all the filtering, so later lookups only read the finished map. A file that
 * cannot be located gives an empty path, which cannot be opened and so leaves the map empty;
 * callers then simply get none for their keys.
 */
#include "BundleInfo.h"

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace quorvel {

namespace {

constexpr std::string_view kPlaceholder = "CHANGE-ME";
constexpr std::string_view kFileName = "Info.json";

}  // namespace

BundleInfo::BundleInfo(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return;
    }
    // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
    // leaves through the check below.
    const auto object = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!object.is_object()) {
        return;
    }
    for (const auto& [key, value] : object.items()) {
        if (!value.is_string()) {
            continue;
        }
        const auto& text = value.get_ref<const std::string&>();
        // The placeholder counts anywhere in the text, so "key-CHANGE-ME-1" is dropped too.
        // Dropping it here is what lets isCloudConfigured test only for presence.
        if (text.empty() || text.find(kPlaceholder) != std::string::npos) {
            continue;
        }
        strings_.emplace(key, text);
    }
}

std::optional<std::string> BundleInfo::string(std::string_view key) const {
    auto it = strings_.find(key);
    if (it == strings_.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool BundleInfo::isCloudConfigured() const {
    return string("SUPABASE_URL").has_value() && string("SUPABASE_PUBLISHABLE_KEY").has_value();
}

std::filesystem::path BundleInfo::locate(const std::filesystem::path& executableDirectory) {
    // The build names the installed data folder as seen from the installed binary's folder:
    // "../share/orbenu" for the usual layout. An absolute one (a packager's choice) stands on
    // its own, as `/` then keeps only the right side.
    const std::filesystem::path data(ORBENU_INSTALLED_DATA_FROM_BINARY);
    for (const auto& candidate :
         {executableDirectory / kFileName, executableDirectory / data / kFileName}) {
        // The error_code overload does not throw; a candidate that cannot be examined counts as
        // absent and the search goes on.
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate.lexically_normal();
        }
    }
    return {};
}

std::filesystem::path BundleInfo::ofRunningExecutable() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return locate(executable.parent_path());
}

const BundleInfo& mainBundleInfo() {
    // Initialized once even if several threads call first; later changes to the file are not seen.
    static const BundleInfo info(BundleInfo::ofRunningExecutable());
    return info;
}

std::optional<std::string> infoPlistString(std::string_view key) {
    return mainBundleInfo().string(key);
}

}  // namespace quorvel
