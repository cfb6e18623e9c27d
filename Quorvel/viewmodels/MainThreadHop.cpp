/*
 * Ties each hop to one scheduler on the owner; copies share it through the shared pointer.
 */
#include "viewmodels/MainThreadHop.h"

#include "viewmodels/QtMainScheduler.h"

namespace quorvel {

MainThreadHop::MainThreadHop(QObject* owner) : main_(std::make_shared<QtMainScheduler>(owner)) {}

void MainThreadHop::post(std::function<void()> deliver) const {
    main_->post(std::move(deliver));
}

}  // namespace quorvel
