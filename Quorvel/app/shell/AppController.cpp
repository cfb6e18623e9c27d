#include "app/shell/AppController.h"

#include <QCursor>
#include <QtDebug>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/languages/AppLocaleStore.h"
#include "app/languages/AppTranslations.h"
#include "app/languages/QtLocalizationBundle.h"
#include "app/linux/SignalQuitNotifier.h"
#include "app/linux/TrayHostMonitoring.h"
#include "app/shell/PanelPlacement.h"
#include "app/shell/QuitController.h"
#include "app/shell/TerminationCoordinator.h"
#include "app/shell/TrayController.h"
#include "core/messages/UserMessage.h"
#include "core/ports/AppLogging.h"
#include "formatting/Formatters.h"
#include "viewmodels/DashboardViewModel.h"

namespace quorvel {

AppController::AppController(Dependencies collaborators, Options options, QObject* parent)
    : QObject(parent), collaborators_(std::move(collaborators)), options_(std::move(options)) {
    terminationCoordinator_ = std::make_unique<TerminationCoordinator>(
        collaborators_.trackingService, collaborators_.scheduler, collaborators_.terminationFlush);
    quitController_ = std::make_unique<QuitController>([this] { emit terminateRequested(); });
    quitController_->setPrepareForTermination([this](std::function<void()> ready) {
        terminationCoordinator_->prepareForTermination(
            [this, ready = std::move(ready)](const TerminationCoordinator::Outcome& outcome) {
                if (reportEntryLeftOpen(outcome)) {
                    exitCode_ = kExitEntryLeftOpen;
                }
                ready();
            });
    });
}

AppController::~AppController() {
    trayLoss_.cancel();
}

bool AppController::start(QString* errors) {
    // Nothing of the panel exists before it is first shown: its engine and scene graph load the
    // whole graphics stack, which an app resting in the tray never needs.
    if (DashboardViewModel* viewModel = collaborators_.dashboardViewModel) {
        viewModel->setPanelVisible(false);
    }

    if (options_.handleSignals) {
        signalNotifier_ = std::make_unique<SignalQuitNotifier>();
        connect(signalNotifier_.get(), &SignalQuitNotifier::quitRequested, this,
                &AppController::requestQuit);
    }
    if (collaborators_.localeStore) {
        connect(collaborators_.localeStore, &AppLocaleStore::localeChanged, this,
                &AppController::applyLocale);
    }

    if (DashboardViewModel* viewModel = collaborators_.dashboardViewModel) {
        connect(viewModel, &DashboardViewModel::totalTodaySecondsChanged, this,
                &AppController::updateTrayTime);
    }
    updateTrayTime();

    if (TrayHostMonitoring* trayHost = collaborators_.trayHost) {
        options_.useTray = trayHost->isAvailable();
        connect(trayHost, &TrayHostMonitoring::availabilityChanged, this,
                &AppController::handleTrayHostChange);
    }
    if (options_.useTray) {
        makeTray();
    } else if (!options_.startHidden && !isGateClosed()) {
        if (!ensurePanel(errors)) {
            return false;
        }
        panel_->show();
    }

    if (LoginGateViewModel* gate = collaborators_.gateViewModel) {
        windows_ = std::make_unique<AppWindows>(
            AppWindows::Dependencies{.engine = [this]() -> QQmlEngine& { return ensureEngine(); },
                                     .gateViewModel = gate,
                                     .settingsViewModel = collaborators_.settingsViewModel,
                                     .productTourViewModel = collaborators_.productTourViewModel});
        connect(windows_.get(), &AppWindows::quitRequested, this, &AppController::requestQuit);
        windows_->setKeepWelcomeReachable(!tray_);
        // Without a tray the panel window is the app: closing the settings returns to it, and
        // brings it forward with a tour restarted from the settings. Queued: once the closing
        // window is gone, so the desktop activates the panel after it.
        connect(
            windows_.get(), &AppWindows::settingsClosed, this,
            [this] {
                if (!tray_ && !isGateClosed()) {
                    showPanel();
                }
            },
            Qt::QueuedConnection);
        connect(gate, &LoginGateViewModel::gateStateChanged, this,
                &AppController::handleGateStateChange);
        handleGateStateChange();
    }
    return true;
}

void AppController::makeTray() {
    const bool onBus = collaborators_.trayHost && collaborators_.trayHost->hostIsOnBus();
    tray_ = std::make_unique<TrayController>(onBus ? TrayController::Host::statusNotifier
                                                   : TrayController::Host::qt);
    if (windows_) {
        windows_->setKeepWelcomeReachable(false);
    }
    refreshTrayLabel();
    connect(tray_.get(), &TrayController::togglePanelRequested, this, [this] {
        // While the gate is closed the panel shows the gate in its place. The anchor is taken
        // at the click: a host that does not say where its icon is gets the panel by the
        // pointer.
        const QRect anchor = panelAnchor(tray_->geometry(), QCursor::pos());
        if (ensurePanel()) {
            panel_->toggle(anchor);
        }
    });
    connect(tray_.get(), &TrayController::openPanelRequested, this, [this] { showPanel(); });
    connect(tray_.get(), &TrayController::settingsRequested, this, &AppController::showSettings);
    connect(tray_.get(), &TrayController::quitRequested, this, &AppController::requestQuit);
    std::string error;
    if (!tray_->show(&error) && collaborators_.logger) {
        collaborators_.logger->error("Das Tray-Symbol erreicht den Sitzungsbus nicht: " + error);
    }
}

void AppController::handleTrayHostChange(bool available) {
    // A loss waiting out its grace ends either way: the host is back, or it went anew.
    trayLoss_.cancel();
    if (!available) {
        if (tray_) {
            trayLoss_ =
                collaborators_.scheduler->postAfter(kTrayLossGrace, [this] { leaveTray(); });
        }
        return;
    }
    if (tray_) {
        // Back within the grace: the icon never left, and Qt puts it into the host again.
        return;
    }
    options_.useTray = true;
    makeTray();
    if (panel_) {
        // The window was only the stand-in for the tray: like a tray app's panel it now rests
        // until the icon is clicked. Someone working in it right now keeps it, though (a tray
        // that starts late is usually the desktop still settling at login): it turns into the
        // popup by the icon once it is next closed.
        const bool inUse = panel_->isVisible() && panel_->window()->isActive();
        if (!inUse) {
            panel_->hide();
        }
        panel_->setMode(PanelController::Mode::trayPopup);
    }
}

void AppController::leaveTray() {
    // The icon went with its host: a window is now the only way back into the app, so it
    // opens even for an app started in the background.
    options_.useTray = false;
    tray_.reset();
    if (windows_) {
        windows_->setKeepWelcomeReachable(true);
    }
    if (panel_) {
        panel_->setMode(PanelController::Mode::normalWindow);
    }
    showPanel();
}

bool AppController::isGateClosed() const {
    const LoginGateViewModel* gate = collaborators_.gateViewModel;
    return gate && gate->gateState() != LoginGateViewModel::GateState::unlocked;
}

void AppController::handleGateStateChange() {
    using GateState = LoginGateViewModel::GateState;
    const GateState state = collaborators_.gateViewModel->gateState();
    const std::optional<GateState> previous = std::exchange(gateState_, state);
    const bool locked = state != GateState::unlocked;
    windows_->setLocked(locked);
    if (panel_) {
        panel_->window()->setProperty("locked", locked);
    }
    refreshTrayLabel();
    if (state == GateState::unlocked) {
        windows_->dismiss(AppWindows::kOnboardingId);
        // Without a tray the panel window is the app: it takes the welcome window's place
        // after a sign-in, and opens once a stored session is confirmed, unless the app
        // started in the background. (It never opens while the gate is closed.)
        const bool signedIn = previous == GateState::locked;
        if (!tray_ && previous != GateState::unlocked && (signedIn || !options_.startHidden)) {
            showPanel();
        }
        if (collaborators_.gateOpened) {
            collaborators_.gateOpened();
        }
    } else if (state == GateState::locked) {
        if (panel_) {
            panel_->hide();
        }
        windows_->focus(AppWindows::kOnboardingId);
    }
}

void AppController::showSettings() {
    // By a tray the panel closes before the settings open. Without one it is the app's main
    // window and stays, with the settings in front of it.
    if (panel_ && tray_) {
        panel_->hide();
    }
    if (!windows_) {
        showPanel();
        return;
    }
    windows_->focus(AppWindows::kSettingsId);
}

void AppController::refreshTrayLabel() {
    if (tray_) {
        // Closed, the label shows the clock symbol instead of a time that belongs to no one.
        tray_->setLabel({.formattedTime = trayTimeText_, .showsTime = !isGateClosed()});
    }
}

QQmlEngine& AppController::ensureEngine() {
    if (!engine_) {
        PanelController::preferSoftwareSceneGraph();
        engine_ = std::make_unique<QQmlEngine>();
        // The views' module lives at qrc:/Orbenu.
        engine_->addImportPath(QStringLiteral("qrc:/"));
    }
    return *engine_;
}

bool AppController::ensurePanel(QString* errors) {
    if (panel_) {
        return true;
    }
    ensureEngine();
    const auto mode =
        options_.useTray ? PanelController::Mode::trayPopup : PanelController::Mode::normalWindow;
    auto panel = std::make_unique<PanelController>(*engine_, collaborators_.dashboardViewModel,
                                                   mode, options_.panelSource);
    QString loadErrors;
    if (!panel->load(&loadErrors)) {
        qCritical().noquote() << "Orbenu could not load its panel:" << loadErrors;
        if (errors) {
            *errors = loadErrors;
        }
        return false;
    }
    connect(panel.get(), &PanelController::quitRequested, this, &AppController::requestQuit);
    connect(panel.get(), &PanelController::settingsRequested, this, &AppController::showSettings);
    if (QObject* gate = collaborators_.gateViewModel) {
        panel->window()->setProperty("gateViewModel", QVariant::fromValue(gate));
        panel->window()->setProperty("locked", isGateClosed());
    }
    if (collaborators_.productTourViewModel && panel->window()) {
        panel->window()->setProperty("productTourViewModel",
                                     QVariant::fromValue(collaborators_.productTourViewModel()));
    }
    panel_ = std::move(panel);
    return true;
}

void AppController::handleHandOver(const QStringList& arguments, const QString& activationToken) {
    // A later start only brings the panel forward, unless it asked to stay in the background.
    if (!arguments.contains(QLatin1String(kHiddenArgument))) {
        showPanel(activationToken);
    }
}

void AppController::showPanel(const QString& activationToken) {
    if (isGateClosed() && windows_) {
        windows_->focus(AppWindows::kOnboardingId);
        return;
    }
    if (ensurePanel()) {
        panel_->show(tray_ ? tray_->geometry() : QRect(), activationToken);
    }
}

void AppController::requestQuit() {
    quitController_->requestQuit();
}

void AppController::endAfterDisplayLoss() {
    // A quit under way already has its flush running: this waits for that one.
    const bool leftOpen = reportEntryLeftOpen(terminationCoordinator_->finishBeforeForcedExit());
    // Qt ends the process next, from inside its event handling and with other threads still
    // running: end it here as Qt would, without destructors running under them.
    std::fflush(nullptr);
    std::_Exit(leftOpen ? kExitEntryLeftOpen : kExitDisplayLost);
}

bool AppController::canTearDown() const {
    return terminationCoordinator_->isQuiescent();
}

bool AppController::reportEntryLeftOpen(const TerminationCoordinator::Outcome& outcome) const {
    if (outcome.entriesClosed) {
        return false;
    }
    const std::string line =
        outcome.closeFailure
            ? "Orbenu beendet sich, aber der laufende Eintrag konnte nicht geschlossen werden: " +
                  errorDescription(outcome.closeFailure)
            : "Orbenu beendet sich, aber der laufende Eintrag wurde nicht rechtzeitig geschlossen";
    if (collaborators_.logger) {
        collaborators_.logger->error(line);
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    return true;
}

void AppController::updateTrayTime() {
    double seconds = 0;
    if (const DashboardViewModel* viewModel = collaborators_.dashboardViewModel) {
        seconds = viewModel->totalTodaySeconds();
    }
    // The total changes with every tick and every second of the display timer; the label
    // shows whole minutes, so anything within the shown minute is dropped before any work.
    const double shown = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1e15) : 0.0;
    const auto minute = static_cast<std::int64_t>(shown / 60.0);
    if (minute == trayMinute_) {
        return;
    }
    trayMinute_ = minute;
    trayTimeText_ = formatHoursMinutes(seconds);
    refreshTrayLabel();
}

void AppController::applyLocale(const QString& localeName) {
    if (collaborators_.translations) {
        collaborators_.translations->use(localeName);
    }
    if (collaborators_.localizationBundle) {
        collaborators_.localizationBundle->setLanguage(localeName);
    }
    if (engine_) {
        engine_->retranslate();
    }
    if (tray_) {
        tray_->retranslate();
    }
}

}  // namespace quorvel
