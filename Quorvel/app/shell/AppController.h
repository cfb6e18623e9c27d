#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/shell/AppWindows.h"
#include "app/shell/PanelController.h"
#include "app/shell/TerminationCoordinator.h"
#include "core/concurrency/WorkHandle.h"
#include "viewmodels/LoginGateViewModel.h"

namespace quorvel {

class AppLocaleStore;
class AppLogging;
class AppTranslations;
class DashboardViewModel;
class QtLocalizationBundle;
class QuitController;
class SignalQuitNotifier;
class TrayController;
class TrayHostMonitoring;
class WorkTrackingServiceProtocol;
class MainScheduling;

/// The running app on the desktop: the panel window, the tray icon with today's time, the
/// quit path every quit request takes, and the interface language while the app runs.
/// Main thread only; never blocks.
class AppController final : public QObject {
    Q_OBJECT

  public:
    struct Dependencies {
        std::shared_ptr<WorkTrackingServiceProtocol> trackingService;
        std::shared_ptr<MainScheduling> scheduler;
        /// Runs after tracking has stopped, within the quit's time limit.
        std::function<void(TerminationCoordinator::FlushReport)> terminationFlush;
        /// Where an end that leaves the running entry open is reported (besides stderr).
        std::shared_ptr<AppLogging> logger;
        /// The dashboard view model the panel and the tray label read.
        DashboardViewModel* dashboardViewModel = nullptr;
        AppLocaleStore* localeStore = nullptr;
        AppTranslations* translations = nullptr;
        std::shared_ptr<QtLocalizationBundle> localizationBundle;
        /// The sign-in gate; none: the app has no gate and is always open.
        LoginGateViewModel* gateViewModel = nullptr;
        /// Builds the settings window's view model on first use.
        std::function<QObject*()> settingsViewModel;
        /// The product tour's view model on first use; none while there is no tour.
        std::function<QObject*()> productTourViewModel;
        /// Runs when the gate opens: the product tour's check whether to show itself.
        std::function<void()> gateOpened;
        /// Tells whether a tray host is there, and when that changes; the app then moves into
        /// the tray or back into a window. None: `Options::useTray` holds for the whole run.
        TrayHostMonitoring* trayHost = nullptr;
    };

    struct Options {
        QUrl panelSource = PanelController::defaultPanelSource();
        /// Whether to show the icon in a tray; false opens the panel as a normal window. Taken
        /// from the tray host's monitor where there is one.
        bool useTray = false;
        /// Whether SIGTERM, SIGINT and SIGHUP take the quit path.
        bool handleSignals = true;
        /// Without a tray the panel opens at start unless the app starts in the background.
        bool startHidden = false;
    };

    AppController(Dependencies collaborators, Options options, QObject* parent = nullptr);
    ~AppController() override;

    /// Shows the tray icon (or loads and shows the panel, without a tray) and wires every quit
    /// request to the termination path. The panel, its QML engine and its scene graph are made
    /// when it is first shown. False, with the errors, when a panel to show at once cannot load.
    bool start(QString* errors = nullptr);

    /// How long a tray host may be gone before the app leaves the tray for a window: a host
    /// that restarts (a desktop shell reloading) comes back within it, and Qt puts the icon
    /// back by itself.
    static constexpr std::chrono::seconds kTrayLossGrace{3};

    /// The argument that starts the app, or hands over, without showing the panel.
    static constexpr const char* kHiddenArgument = "--hidden";

    /// The exit status after the display went away, with the running entry closed: the one Qt
    /// gives a lost display.
    static constexpr int kExitDisplayLost = 1;
    /// The exit status of any end that left the running entry open (the store could not be
    /// written); it is said why on stderr and in the journal.
    static constexpr int kExitEntryLeftOpen = 4;

    /// A later start of the app hands over here: the panel comes forward, raised with the
    /// later start's activation token where the desktop gave it one.
    void handleHandOver(const QStringList& arguments, const QString& activationToken = {});

    void requestQuit();
    /// Closes the running entry (waiting for a quit's flush already under way) and ends the
    /// process at once: 1 after a lost display, `kExitEntryLeftOpen` when the entry stayed open.
    [[noreturn]] void endAfterDisplayLoss();
    /// Opens or raises the settings window (or the panel, without one); by a tray the panel
    /// closes first.
    void showSettings();
    /// False while a flush that outlived its wait may still use the services: the process
    /// must then end without running their destructors.
    bool canTearDown() const;
    /// The status the process ends with once `terminateRequested` came: 0, or
    /// `kExitEntryLeftOpen` when the quit could not close the running entry.
    int exitCode() const { return exitCode_; }

    /// Null until the panel is first shown.
    QQmlEngine* engine() const { return engine_.get(); }
    PanelController* panel() const { return panel_.get(); }
    AppWindows* windows() const { return windows_.get(); }
    /// True while the gate is closed (signed out or still checking the stored session).
    bool isGateClosed() const;
    TrayController* tray() const { return tray_.get(); }
    QString trayTimeText() const { return trayTimeText_; }

  signals:
    /// Emitted once, when the app may end, with `exitCode()` set.
    void terminateRequested();

  private slots:
    void updateTrayTime();
    /// Unlocked closes the welcome window and starts the tour check; locked opens it.
    void handleGateStateChange();
    /// A tray host appeared (the app moves into the tray) or went away (the panel opens as a
    /// normal window, so the app stays within reach).
    void handleTrayHostChange(bool available);

  private:
    void applyLocale(const QString& localeName);
    /// Says on stderr and in the journal when the end leaves the running entry open; returns
    /// whether it does.
    bool reportEntryLeftOpen(const TerminationCoordinator::Outcome& outcome) const;
    void showPanel(const QString& activationToken = {});
    /// Makes the panel on first use. False, with the errors logged, when it does not load.
    bool ensurePanel(QString* errors = nullptr);
    QQmlEngine& ensureEngine();
    void refreshTrayLabel();
    void makeTray();
    /// Drops the icon and opens the panel as a normal window.
    void leaveTray();

    Dependencies collaborators_;
    Options options_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<PanelController> panel_;
    std::unique_ptr<AppWindows> windows_;
    std::unique_ptr<TrayController> tray_;
    std::unique_ptr<TerminationCoordinator> terminationCoordinator_;
    std::unique_ptr<QuitController> quitController_;
    std::unique_ptr<SignalQuitNotifier> signalNotifier_;
    /// The host's loss waiting out its grace.
    WorkHandle trayLoss_;
    /// The gate's last state seen; none before the first.
    std::optional<LoginGateViewModel::GateState> gateState_;
    QString trayTimeText_;
    std::int64_t trayMinute_ = -1;
    int exitCode_ = 0;
};

}  // namespace quorvel
