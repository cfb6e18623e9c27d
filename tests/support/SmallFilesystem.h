#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace quorvel::test {

/// A tmpfs of a given size on a fresh folder, mounted in a mount namespace of this process's
/// own (so no other process sees it and it goes away with the process), which a test fills
/// up as a disk fills up and drains again. Needs root, or rather the right to mount; the
/// constructor throws std::runtime_error saying why when it cannot.
/// Thread contract: built, used and destroyed on one thread. The mount is seen by that thread
/// and the processes it starts afterwards.
class SmallFilesystem {
  public:
    explicit SmallFilesystem(std::size_t bytes);
    ~SmallFilesystem();

    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    const std::filesystem::path& root() const { return root_; }

    /// Takes every free byte with a filler file: from now on nothing grows on it.
    void fill();
    /// Removes the filler: the space is back.
    void drain();
    std::uintmax_t freeBytes() const;

  private:
    std::filesystem::path root_;
    bool mounted_ = false;
};

}  // namespace quorvel::test
