#pragma once

#include <memory>

#include "app/shell/WindowFocusCoordinator.h"

namespace quorvel {

/// A coordinator over Qt's top-level windows: the identifier is the window's object name,
/// and the deferred step runs on the next turn of the event loop.
std::shared_ptr<WindowFocusCoordinator> makeQtWindowFocusCoordinator(
    WindowFocusCoordinator::OpenWindowAction openWindowAction);

/// Qt's top-level windows as focusable windows, in Qt's order. Hidden windows are listed too
/// (Qt keeps them); bringing one to the front shows it again.
std::vector<std::shared_ptr<FocusableWindow>> qtTopLevelFocusableWindows();

}  // namespace quorvel
