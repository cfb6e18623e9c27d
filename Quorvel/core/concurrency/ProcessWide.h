#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace quorvel {

/// One process-wide object that the app installs at start-up and the core reads where no
/// caller can hand it in (message texts, the build's keys). Thread contract: any thread;
/// installing replaces the object for later readers, earlier readers keep theirs.
template <class T>
class ProcessWide {
  public:
    void install(std::shared_ptr<const T> object) {
        std::lock_guard lock(mutex_);
        object_ = std::move(object);
    }
    std::shared_ptr<const T> get() const {
        std::lock_guard lock(mutex_);
        return object_;
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const T> object_;
};

}  // namespace quorvel
