#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/model/Date.h"

namespace quorvel {

/// The live status of the sync engine; never stored. Two statuses are equal when they are the
/// same case with the same time (succeeded) or the same message (failed).
class SyncStatus {
  public:
    enum class Kind { idle, syncing, succeeded, failed };

    /// No run has started in this process yet.
    SyncStatus() = default;
    static SyncStatus idle() { return SyncStatus{}; }
    static SyncStatus syncing() { return SyncStatus{Kind::syncing, {}, {}}; }
    static SyncStatus succeeded(Date at) { return SyncStatus{Kind::succeeded, at, {}}; }
    /// `message` is the user message of the failure, shown unchanged.
    static SyncStatus failed(std::string message) {
        return SyncStatus{Kind::failed, {}, std::move(message)};
    }

    Kind kind() const { return kind_; }
    /// The time of the successful run; none for the other cases.
    std::optional<Date> succeededAt() const {
        return kind_ == Kind::succeeded ? std::optional(date_) : std::nullopt;
    }
    /// The user message of the failed run; none for the other cases.
    std::optional<std::string> failureMessage() const {
        return kind_ == Kind::failed ? std::optional(message_) : std::nullopt;
    }

    // The payload of the other cases is always left empty, so comparing every member is
    // comparing the case and its own payload.
    friend bool operator==(const SyncStatus&, const SyncStatus&) = default;

  private:
    SyncStatus(Kind kind, Date date, std::string message)
        : kind_(kind), date_(date), message_(std::move(message)) {}

    Kind kind_ = Kind::idle;
    Date date_{};
    std::string message_;
};

}  // namespace quorvel
