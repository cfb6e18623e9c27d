#pragma once

#include <filesystem>

#include "core/ports/BundleInfo.h"

namespace quorvel {

/// Finding and reading the build's Info.json. Thread contract: any thread; each call reads the
/// file system.

/// The keys of the file; a missing or unreadable file, or one that is not a JSON object, holds
/// no keys.
BundleInfo readBundleInfo(const std::filesystem::path& file);

/// The Info.json for an executable in `executableDirectory`: the one beside it (a build tree),
/// else the one in the installed data folder relative to it. Empty when neither exists.
std::filesystem::path locateBundleInfo(const std::filesystem::path& executableDirectory);

/// `locateBundleInfo` for the running executable.
std::filesystem::path bundleInfoOfRunningExecutable();

/// Reads the running executable's Info.json and installs it as the process's MainBundleInfo.
void installMainBundleInfo();

}  // namespace quorvel
