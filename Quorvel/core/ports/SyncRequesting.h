#pragma once

namespace quorvel {

class SyncRequesting {
  public:
    virtual ~SyncRequesting() = default;
    /// Returns at once; the receiver debounces.
    virtual void requestSync() = 0;
};

}  // namespace quorvel
