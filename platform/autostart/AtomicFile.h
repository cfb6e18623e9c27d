#pragma once

#include <filesystem>
#include <optional>
#include <string>

/// Whole-file reads and writes for small files that readers must never see half written.
/// Blocking file-system calls; any thread, one writer per file at a time.
namespace quorvel::autostart {

/// The whole file; none with errno set when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

/// Creates each missing directory of the path, user-only as XDG asks for new ones. Throws
/// std::system_error when one cannot be made or something else is in its place.
void createDirectories(const std::filesystem::path& directory);

/// Replaces the file in one step (mode 0644), so a reader never sees half of it; the rename is
/// made durable where the folder allows. Throws std::system_error and leaves no temporary
/// file behind when it cannot be written.
void writeAtomically(const std::filesystem::path& target, const std::string& text);

}  // namespace quorvel::autostart
