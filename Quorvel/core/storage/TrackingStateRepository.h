#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <memory>

#include "core/storage/KeyValueStorageProtocol.h"
#include "core/storage/TrackingStateRepositoryProtocol.h"

namespace quorvel {

inline constexpr std::string_view kTrackingStateKey = "com.quorvel.trackingState";

/// The tracking state under "com.quorvel.trackingState".
/// Thread contract: any thread (the tick on the main thread, a sync run on its own); blocks
/// only on the store.
class TrackingStateRepository final : public TrackingStateRepositoryProtocol {
  public:
    explicit TrackingStateRepository(std::shared_ptr<KeyValueStorageProtocol> storage)
        : storage_(std::move(storage)) {}

    TrackingState load() override;
    void save(const TrackingState& state) override;

  private:
    struct Decoded {
        std::string bytes;
        TrackingState state;
        /// Whether this repository encoded the bytes (rather than read them).
        bool encodedHere = false;
    };
    void remember(std::string bytes, const TrackingState& state, bool encodedHere);
    /// The stored form of `state`; `stored` is the state as a read of it would give it back.
    std::string encode(const TrackingState& state, const TrackingState& stored);

    std::shared_ptr<KeyValueStorageProtocol> storage_;
    // Every load reads the record afresh; only the decoding of the bytes last read or written
    // is reused while they stay the same, which they do from one tick's save to the next
    // tick's load unless someone else wrote in between.
    std::mutex decodedMutex_;
    std::optional<Decoded> decoded_;
};

}  // namespace quorvel
