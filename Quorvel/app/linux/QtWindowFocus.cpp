/*
 * Presents Qt's top-level windows as the focusable windows a WindowFocusCoordinator works on. The
 * coordinator is given the listing function rather than a finished list, so each call wraps the
 * windows that exist at that moment.
 */
#include "app/linux/QtWindowFocus.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace quorvel {

namespace {

class QtFocusableWindow final : public FocusableWindow {
  public:
    explicit QtFocusableWindow(QWindow* window) : window_(window) {}

    std::optional<std::string> windowIdentifier() const override {
        // A window without an object name has no identifier, just like one that is gone.
        if (!window_ || window_->objectName().isEmpty()) {
            return std::nullopt;
        }
        return window_->objectName().toStdString();
    }

    void makeKeyAndOrderFront() override {
        if (!window_) {
            return;
        }
        // A closed window is only hidden, or minimised; showing it again is part of bringing it
        // forward.
        if (window_->windowStates() & Qt::WindowMinimized) {
            window_->showNormal();
        } else {
            window_->show();
        }
        window_->raise();
        window_->requestActivate();
    }

  private:
    // Not owned. The pointer turns null when the window is destroyed, so a wrapper that outlives
    // its window reports no identifier and ignores a request to come forward.
    QPointer<QWindow> window_;
};

}  // namespace

std::vector<std::shared_ptr<FocusableWindow>> qtTopLevelFocusableWindows() {
    std::vector<std::shared_ptr<FocusableWindow>> windows;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        windows.push_back(std::make_shared<QtFocusableWindow>(window));
    }
    return windows;
}

std::shared_ptr<WindowFocusCoordinator> makeQtWindowFocusCoordinator(
    WindowFocusCoordinator::OpenWindowAction openWindowAction) {
    // The deferred work has qApp as its context: it runs on that object's thread and is dropped if
    // the application object goes first.
    return WindowFocusCoordinator::make(
        std::move(openWindowAction), qtTopLevelFocusableWindows, [] {},
        [](std::function<void()> work) { QTimer::singleShot(0, qApp, std::move(work)); });
}

}  // namespace quorvel
