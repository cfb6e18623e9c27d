#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quorvel {

/// The local store could not be opened: the path is unusable or the file is not a database.
/// Carries the path so the app can tell the user which file is at fault.
class StorageOpenError : public std::runtime_error {
  public:
    StorageOpenError(std::filesystem::path file, const std::string& reason)
        : std::runtime_error("cannot open " + file.string() + ": " + reason),
          file_(std::move(file)),
          reason_(reason) {}

    const std::filesystem::path& file() const { return file_; }
    const std::string& reason() const { return reason_; }

  private:
    std::filesystem::path file_;
    std::string reason_;
};

}  // namespace quorvel
