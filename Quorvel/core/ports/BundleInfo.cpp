/*
 * Reduces the build's JSON text to its usable string values once, in fromJson, so that later
 * lookups only have to ask whether a key is there. The app installs the result process-wide, and
 * infoPlistString reads it through MainBundleInfo::get.
 */
#include "core/ports/BundleInfo.h"

#include <nlohmann/json.hpp>

#include "core/concurrency/ProcessWide.h"

namespace quorvel {

namespace {

constexpr std::string_view kPlaceholder = "CHANGE-ME";

ProcessWide<BundleInfo>& installedInfo() {
    static ProcessWide<BundleInfo> info;
    return info;
}

}  // namespace

BundleInfo BundleInfo::fromJson(std::string_view text) {
    BundleInfo info;
    // With exceptions off, malformed text parses to a discarded value, which is no object and so
    // takes the same exit as an array or a number.
    const auto object = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!object.is_object()) {
        return info;
    }
    for (const auto& [key, value] : object.items()) {
        if (!value.is_string()) {
            continue;
        }
        const auto& text = value.get_ref<const std::string&>();
        // The placeholder disqualifies a value wherever it stands: "id-CHANGE-ME-1" is dropped
        // like "CHANGE-ME" itself.
        if (text.empty() || text.find(kPlaceholder) != std::string::npos) {
            continue;
        }
        info.strings_.emplace(key, text);
    }
    return info;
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

void MainBundleInfo::install(std::shared_ptr<const BundleInfo> info) {
    installedInfo().install(std::move(info));
}

std::shared_ptr<const BundleInfo> MainBundleInfo::get() {
    // Handed out but not installed, so callers get no null pointer and a later install still takes
    // effect.
    static const auto empty = std::make_shared<const BundleInfo>();
    auto info = installedInfo().get();
    return info ? info : empty;
}

std::optional<std::string> infoPlistString(std::string_view key) {
    return MainBundleInfo::get()->string(key);
}

}  // namespace quorvel
