#pragma once

#include <mutex>

namespace quorvel {

/// Serialises read-modify-write steps on stored records between the main thread and a sync
/// run, so that neither overwrites the other's change. Recursive: nested holders are fine.
class RecordLocking {
  public:
    virtual ~RecordLocking() = default;
    virtual std::unique_lock<std::recursive_mutex> lockRecords() = 0;
};

}  // namespace quorvel
