#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/ports/AppLogging.h"

namespace quorvel {

/// The folder that holds the app's instance lock and hand-over socket for this session.
struct RuntimeFolder {
    std::filesystem::path path;
    /// Made for this run alone because the shared one could not be used; the run removes it
    /// when it ends.
    bool throwaway = false;
};

/// Where a runtime folder may be: the session's XDG_RUNTIME_DIR (empty when unset) and the
/// folder for temporary files, for the user `uid`.
struct RuntimeFolderPlaces {
    std::string xdgRuntimeDir;
    std::filesystem::path tempDir;
    uid_t uid = 0;

    /// This process's environment (XDG_RUNTIME_DIR, TMPDIR or /tmp) and effective user.
    static RuntimeFolderPlaces ofThisProcess();
};

/// Chooses a runtime folder that only `places.uid` can enter: the session's runtime folder when
/// it is the user's own with mode 0700; else "orbenu-<uid>" in the temporary folder, made 0700
/// or taken when it is already the user's own (its mode then set to 0700); else, when another
/// user holds that name, a new folder of a random name beside it. Links are never followed, and
/// a folder is checked through the handle it was opened with. Logs each folder passed over and
/// why. None when no folder can be had. Thread contract: any thread; touches only the file
/// system.
std::optional<RuntimeFolder> chooseRuntimeFolder(const RuntimeFolderPlaces& places,
                                                 AppLogging& logger);

/// Removes a throwaway folder and what the run left in it; nothing for a shared one.
void removeThrowawayFolder(const RuntimeFolder& folder) noexcept;

}  // namespace quorvel
