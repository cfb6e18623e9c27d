#pragma once

namespace quorvel {

class ScreenLockStatusProviding {
  public:
    virtual ~ScreenLockStatusProviding() = default;
    /// True when the screen of the user's login session is locked; unknown reads as unlocked.
    virtual bool isScreenLocked() = 0;
};

}  // namespace quorvel
