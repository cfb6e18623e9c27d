/*
 * Runs the terminate callback at most once, after an optional preparation or directly when a
 * further request arrives.
 */
#include "app/shell/QuitController.h"

#include <utility>

namespace quorvel {

QuitController::QuitController(std::function<void()> terminate)
    : terminate_(std::move(terminate)) {}

void QuitController::setPrepareForTermination(Prepare prepare) {
    prepare_ = std::move(prepare);
}

void QuitController::requestQuit() {
    if (!prepare_ || preparing_) {
        terminate();
        return;
    }
    preparing_ = true;
    prepare_([this] { terminate(); });
}

void QuitController::terminate() {
    if (terminated_) {
        return;
    }
    // Set before the call, so a nested request or a late ready callback returns early.
    terminated_ = true;
    terminate_();
}

}  // namespace quorvel
