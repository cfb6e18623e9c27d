#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quorvel {

/// The local store could not be opened: the path is unusable or the file is not a database.
/// Carries the path and the kind of fault so the app can tell the user, in their language,
/// which file is at fault and why; `reason` is the technical detail for the journal.
class StorageOpenError : public std::runtime_error {
  public:
    enum class Kind {
        /// The folder for the file is missing and cannot be created, or is not a folder.
        folderUnavailable,
        /// Something other than a file (a folder, a device) is in the file's place.
        notAFile,
        /// The file or its folder can be read but not written, so nothing could be saved.
        readOnly,
        /// The file exists but cannot be read.
        unreadable,
        /// The file holds something other than a database.
        notADatabase,
        /// The file is a database, but damaged or cut short.
        damaged,
        /// The file is a database of another layout, not ours.
        foreignLayout,
        /// Anything else the database reported.
        other,
    };

    StorageOpenError(std::filesystem::path file, Kind kind, const std::string& reason)
        : std::runtime_error("cannot open " + file.string() + ": " + reason),
          file_(std::move(file)),
          kind_(kind),
          reason_(reason) {}

    const std::filesystem::path& file() const { return file_; }
    Kind kind() const { return kind_; }
    const std::string& reason() const { return reason_; }

  private:
    std::filesystem::path file_;
    Kind kind_;
    std::string reason_;
};

}  // namespace quorvel
