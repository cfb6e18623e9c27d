#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace quorvel {

/// The order in which a composition root built its parts, kept as it builds them, so that it
/// can let them go in the reverse order: what was built later may depend on what was built
/// before, never the other way round. Thread contract: that of its owner (one thread); nothing
/// blocks.
class BuildRecord {
  public:
    /// Notes that `slot` (a shared or unique pointer that outlives this record) now holds a part.
    template <class Slot>
    void record(Slot& slot) {
        releases_.push_back([&slot] { slot.reset(); });
    }

    /// Empties every recorded slot, the last built first, and forgets them.
    void releaseAll() {
        while (!releases_.empty()) {
            auto release = std::move(releases_.back());
            releases_.pop_back();
            release();
        }
    }

  private:
    std::vector<std::function<void()>> releases_;
};

}  // namespace quorvel
