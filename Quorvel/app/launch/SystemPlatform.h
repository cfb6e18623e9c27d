#pragma once

#include <memory>

#include "app/launch/PlatformFactories.h"
#include "core/concurrency/MainScheduling.h"

namespace quorvel {

/// The real pieces: the SQLite store in the user's data home, the wall clock, the journal,
/// logind's lock flag and sleep signals, and the XDG autostart entry for this binary.
PlatformFactories systemPlatform(std::shared_ptr<MainScheduling> scheduler);

/// Installs what the core reads process-wide from the system: the build's configuration keys
/// (Info.json) and the session's language. Called once, first thing in main.
void installSystemSources();

}  // namespace quorvel
