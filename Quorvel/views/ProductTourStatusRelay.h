#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <mutex>
#include <optional>

#include "cloud/ProductTourStatusService.h"

namespace quorvel {

/// Carries one status answer from the worker to the main thread. The worker leaves the answer
/// under a lock and asks, by name, for `deliver` on the main thread, so nothing the worker
/// allocated is read there without the lock. Lives on the main thread; `leave` is for the
/// worker, everything else for the main thread.
class ProductTourStatusRelay : public QObject {
    Q_OBJECT

  public:
    using Receiver = std::function<void(const ProductTourStatusFetchOutcome&)>;

    /// `receiver` runs on the main thread while `guard` still lives.
    ProductTourStatusRelay(QObject* guard, Receiver receiver)
        : guard_(guard), receiver_(std::move(receiver)) {}

    /// From the worker: keeps the answer and queues its delivery.
    void leave(const ProductTourStatusFetchOutcome& outcome) {
        {
            std::lock_guard lock(mutex_);
            outcome_ = outcome;
        }
        QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
    }

  private slots:
    void deliver() {
        std::optional<ProductTourStatusFetchOutcome> outcome;
        {
            std::lock_guard lock(mutex_);
            outcome.swap(outcome_);
        }
        if (guard_ && outcome) {
            receiver_(*outcome);
        }
    }

  private:
    QPointer<QObject> guard_;
    Receiver receiver_;
    std::mutex mutex_;
    std::optional<ProductTourStatusFetchOutcome> outcome_;
};

}  // namespace quorvel
