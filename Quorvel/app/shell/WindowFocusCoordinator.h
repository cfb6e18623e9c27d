#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

/// A window that can be found by its identifier and brought to the front.
class FocusableWindow {
  public:
    virtual ~FocusableWindow() = default;
    virtual std::optional<std::string> windowIdentifier() const = 0;
    /// Shows the window, raises it and gives it the keyboard focus.
    virtual void makeKeyAndOrderFront() = 0;
};

/// Brings one of the app's windows to the front, opening it first when none is open.
/// Main thread only.
class WindowFocusCoordinator : public std::enable_shared_from_this<WindowFocusCoordinator> {
  public:
    using WindowsProvider = std::function<std::vector<std::shared_ptr<FocusableWindow>>()>;
    using OpenWindowAction = std::function<void(const std::string& windowId)>;
    using Schedule = std::function<void(std::function<void()>)>;

    /// Built as a shared object so the deferred step can keep the coordinator alive.
    static std::shared_ptr<WindowFocusCoordinator> make(OpenWindowAction openWindowAction,
                                                        WindowsProvider windowsProvider,
                                                        std::function<void()> activateApp,
                                                        Schedule scheduleAfterWindowCreation);

    /// True when an open window came to the front, false when it had to be opened.
    bool focus(const std::string& windowId);
    std::shared_ptr<FocusableWindow> findWindow(const std::string& windowId) const;
    void focusAfterWindowCreation(const std::string& windowId);

  private:
    WindowFocusCoordinator(OpenWindowAction openWindowAction, WindowsProvider windowsProvider,
                           std::function<void()> activateApp, Schedule schedule);

    WindowsProvider windowsProvider_;
    std::function<void()> activateApp_;
    OpenWindowAction openWindowAction_;
    Schedule scheduleAfterWindowCreation_;
};

}  // namespace quorvel
