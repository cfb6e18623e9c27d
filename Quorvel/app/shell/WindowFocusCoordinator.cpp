/*
 * Brings the window with a given identifier to the front. When none matches, focus asks for it to
 * be opened and hands a single follow-up search to the scheduler it was given. All access to the
 * windows and the app goes through the injected functions, and the window list is asked for afresh
 * at each search, so a window created in between can be found.
 */
#include "app/shell/WindowFocusCoordinator.h"

namespace quorvel {

std::shared_ptr<WindowFocusCoordinator> WindowFocusCoordinator::make(
    OpenWindowAction openWindowAction, WindowsProvider windowsProvider,
    std::function<void()> activateApp, Schedule scheduleAfterWindowCreation) {
    return std::shared_ptr<WindowFocusCoordinator>(
        new WindowFocusCoordinator(std::move(openWindowAction), std::move(windowsProvider),
                                   std::move(activateApp), std::move(scheduleAfterWindowCreation)));
}

WindowFocusCoordinator::WindowFocusCoordinator(OpenWindowAction openWindowAction,
                                               WindowsProvider windowsProvider,
                                               std::function<void()> activateApp, Schedule schedule)
    : windowsProvider_(std::move(windowsProvider)),
      activateApp_(std::move(activateApp)),
      openWindowAction_(std::move(openWindowAction)),
      scheduleAfterWindowCreation_(std::move(schedule)) {}

bool WindowFocusCoordinator::focus(const std::string& windowId) {
    activateApp_();
    if (auto window = findWindow(windowId)) {
        window->makeKeyAndOrderFront();
        return true;
    }
    openWindowAction_(windowId);
    // The new window may not be listed yet, so the search waits for the scheduler. windowId is
    // copied because the caller's string may be gone by then.
    scheduleAfterWindowCreation_(
        [self = shared_from_this(), windowId] { self->focusAfterWindowCreation(windowId); });
    return false;
}

std::shared_ptr<FocusableWindow> WindowFocusCoordinator::findWindow(
    const std::string& windowId) const {
    for (auto& window : windowsProvider_()) {
        if (!window) {
            continue;
        }
        const auto identifier = window->windowIdentifier();
        if (identifier && *identifier == windowId) {
            return window;
        }
    }
    return nullptr;
}

void WindowFocusCoordinator::focusAfterWindowCreation(const std::string& windowId) {
    activateApp_();
    // When the window is still not there, nothing more happens: no further search is scheduled.
    if (auto window = findWindow(windowId)) {
        window->makeKeyAndOrderFront();
    }
}

}  // namespace quorvel
