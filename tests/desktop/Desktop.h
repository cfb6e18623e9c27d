#pragma once

#include <string>

#include "support/DisplaySession.h"

namespace quorvel::test {

/// The desktop the whole test program runs on; null when it could not start.
DisplaySession* desktop();
/// Why the desktop could not start.
const std::string& desktopUnavailableReason();

}  // namespace quorvel::test
