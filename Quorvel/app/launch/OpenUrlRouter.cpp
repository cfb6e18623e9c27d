/*
 * Sifts start arguments for callback URLs and sends each to the hook, or queues it while no hook
 * is set; setHook then drains the queue in arrival order.
 */
#include "app/launch/OpenUrlRouter.h"

namespace quorvel {

bool OpenUrlRouter::isCallbackURL(const QString& argument) {
    return argument.startsWith(QLatin1String("orbenu-auth:"), Qt::CaseInsensitive);
}

bool OpenUrlRouter::route(const QStringList& arguments) {
    bool found = false;
    for (const QString& argument : arguments) {
        if (!isCallbackURL(argument)) {
            continue;
        }
        found = true;
        if (hook_) {
            hook_(argument);
        } else if (waiting_.size() < kMaxWaiting) {
            waiting_.append(argument);
        }
    }
    return found;
}

void OpenUrlRouter::setHook(Hook hook) {
    hook_ = std::move(hook);
    if (!hook_) {
        return;
    }
    // Emptied before the first call, so a hook that calls route again cannot disturb this loop.
    const QStringList waiting = std::exchange(waiting_, {});
    for (const QString& url : waiting) {
        hook_(url);
    }
}

}  // namespace quorvel
