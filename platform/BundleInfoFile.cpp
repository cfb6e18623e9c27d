#include "BundleInfoFile.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>

namespace quorvel {

namespace {

constexpr std::string_view kFileName = "Info.json";

}  // namespace

BundleInfo readBundleInfo(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {};
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return {};
    }
    return BundleInfo::fromJson(text);
}

std::filesystem::path locateBundleInfo(const std::filesystem::path& executableDirectory) {
    // The build names the installed data folder as seen from the installed binary's folder:
    // "../share/orbenu" for the usual layout. An absolute one (a packager's choice) stands on
    // its own, as `/` then keeps only the right side.
    const std::filesystem::path data(ORBENU_INSTALLED_DATA_FROM_BINARY);
    for (const auto& candidate :
         {executableDirectory / kFileName, executableDirectory / data / kFileName}) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate.lexically_normal();
        }
    }
    return {};
}

std::filesystem::path bundleInfoOfRunningExecutable() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return locateBundleInfo(executable.parent_path());
}

void installMainBundleInfo() {
    MainBundleInfo::install(
        std::make_shared<const BundleInfo>(readBundleInfo(bundleInfoOfRunningExecutable())));
}

}  // namespace quorvel
