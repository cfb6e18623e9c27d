#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <functional>
#include <memory>

#include "app/shell/WindowFit.h"
#include "app/shell/WindowFocusCoordinator.h"

namespace quorvel {

/// The app's windows besides the panel: "Willkommen bei Orbenu" (id "onboarding") and
/// "Einstellungen" (id "settings"). Each is made on the shared QML engine when first opened and
/// kept, hidden, when closed; opening an open one brings it to the front. Both fit the work area
/// of their screen: the welcome window opens at 680 × 660 where that fits; the settings window
/// is as wide as what it shows (400 for the settings), follows their height and is never lower
/// than 360 (or the work area), and cannot be maximized.
/// Main thread only; never blocks.
class AppWindows final : public QObject {
    Q_OBJECT

  public:
    struct Dependencies {
        /// The engine the panel uses too; made on first call.
        std::function<QQmlEngine&()> engine;
        /// The sign-in gate's view model; lives as long as this object.
        QObject* gateViewModel = nullptr;
        /// Builds the settings view model on first use; it lives as long as this object.
        std::function<QObject*()> settingsViewModel;
        /// The product tour's view model, or null while there is none.
        std::function<QObject*()> productTourViewModel;
    };

    static constexpr const char* kOnboardingId = "onboarding";
    static constexpr const char* kSettingsId = "settings";

    explicit AppWindows(Dependencies collaborators, QObject* parent = nullptr);
    ~AppWindows() override;

    /// Opens or raises the window of that id ("onboarding" or "settings").
    void focus(const std::string& windowId);
    /// Closes the window of that id if it is open.
    void dismiss(const std::string& windowId);
    /// The gate is closed: the settings window shows the gate instead of the settings.
    void setLocked(bool locked);
    /// Without a tray the welcome window is the way back into the app while the gate is
    /// closed: closing it minimises it instead of hiding it.
    void setKeepWelcomeReachable(bool keep) { keepWelcomeReachable_ = keep; }

    /// Sizes a welcome window, or a settings window, as the app sizes its own, from now on.
    static void fitWelcomeWindow(QQuickWindow& window);
    static void fitSettingsWindow(QQuickWindow& window);

    /// Null until first opened.
    QQuickWindow* onboardingWindow() const { return onboarding_; }
    QQuickWindow* settingsWindow() const { return settings_; }

  signals:
    /// A window's quit button or shortcut: the shell runs its quit path.
    void quitRequested();
    /// The settings window was closed or closed itself (before a restarted tour).
    void settingsClosed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void open(const std::string& windowId);
    QQuickWindow* create(const QUrl& source, const QVariantMap& properties);
    /// Sizes the window within its screen's work area from now on: `rule` gives its size for
    /// the room there; it is applied anew whenever the window's content asks for another size.
    static void fit(QQuickWindow& window, WindowFit::Rule rule, WindowFit::Maximize maximize);

    Dependencies collaborators_;
    std::shared_ptr<WindowFocusCoordinator> focusCoordinator_;
    QPointer<QQuickWindow> onboarding_;
    QPointer<QQuickWindow> settings_;
    bool locked_ = false;
    bool keepWelcomeReachable_ = false;
};

}  // namespace quorvel
