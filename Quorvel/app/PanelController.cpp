/*
 * Owns the panel window: loads it from QML, places it near the tray icon in `trayPopup` mode and
 * hides it when it loses focus. `load` must succeed first; until then `window_` is null and
 * showing, hiding and toggling do nothing. `toggle` and `onActiveChanged` share the
 * `sinceFocusHide_` timer, which tells a click that has just closed the panel from one meant to
 * open it.
 */
#include "PanelController.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>

#include "PanelPlacement.h"

namespace quorvel {

PanelController::PanelController(QQmlEngine& engine, QObject* viewModel, Mode mode,
                                 QUrl panelSource, QObject* parent)
    : QObject(parent),
      engine_(engine),
      viewModel_(viewModel),
      mode_(mode),
      panelSource_(std::move(panelSource)) {}

PanelController::~PanelController() {
    delete window_.data();
}

bool PanelController::load(QString* errors) {
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/app/PanelWindow.qml")));
    QVariantMap properties{{QStringLiteral("viewModel"), QVariant::fromValue(viewModel_.data())},
                           {QStringLiteral("panelSource"), panelSource_}};
    QObject* object = component.createWithInitialProperties(properties);
    auto* window = qobject_cast<QQuickWindow*>(object);
    // The window can load while the panel inside it does not, so its `panel` property is checked
    // as well.
    const bool panelLoaded = window && window->property("panel").value<QObject*>() != nullptr;
    if (!window || !panelLoaded) {
        if (errors) {
            *errors = component.errorString();
            if (errors->isEmpty()) {
                *errors = QStringLiteral("The panel %1 did not load.").arg(panelSource_.toString());
            }
        }
        delete object;
        return false;
    }
    window_ = window;
    if (mode_ == Mode::trayPopup) {
        window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    }
    connect(window, &QWindow::activeChanged, this, &PanelController::onActiveChanged);
    // A view model that can rest while nobody looks is told when the panel shows.
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        // Checked first because `setProperty` with an undeclared name would silently add a dynamic
        // property.
        if (viewModel_ && viewModel_->metaObject()->indexOfProperty("isPanelVisible") >= 0) {
            viewModel_->setProperty("isPanelVisible", visible);
        }
    });
    // `visibleChanged` reports only changes, so the view model is told the initial state here.
    if (viewModel_ && viewModel_->metaObject()->indexOfProperty("isPanelVisible") >= 0) {
        viewModel_->setProperty("isPanelVisible", false);
    }
    connect(window, SIGNAL(quitRequested()), this, SIGNAL(quitRequested()));
    connect(window, SIGNAL(settingsRequested()), this, SIGNAL(settingsRequested()));
    return true;
}

bool PanelController::isVisible() const {
    return window_ && window_->isVisible();
}

void PanelController::toggle(const QRect& trayGeometry) {
    if (!window_) {
        return;
    }
    if (window_->isVisible()) {
        hide();
        return;
    }
    // Clicking the tray icon can take the focus from the panel, and `onActiveChanged` then hides
    // it before the click arrives here. Without this check the same click would open it again. The
    // timer is cleared, so only one click is swallowed.
    if (sinceFocusHide_.isValid() && sinceFocusHide_.elapsed() < kReshowGuardMs) {
        sinceFocusHide_.invalidate();
        return;
    }
    show(trayGeometry);
}

void PanelController::show(const QRect& trayGeometry) {
    if (!window_) {
        return;
    }
    sinceFocusHide_.invalidate();
    if (mode_ == Mode::trayPopup) {
        // The tray may report no usable geometry, or a point on no screen; the primary screen then
        // stands in, and `panelPosition` may receive an invalid rectangle.
        QScreen* screen =
            trayGeometry.isValid() ? QGuiApplication::screenAt(trayGeometry.center()) : nullptr;
        if (!screen) {
            screen = QGuiApplication::primaryScreen();
        }
        if (screen) {
            window_->setScreen(screen);
            window_->setPosition(
                panelPosition(trayGeometry, screen->availableGeometry(), window_->size()));
        }
    }
    window_->show();
    window_->raise();
    window_->requestActivate();
}

void PanelController::hide() {
    // Does not start the timer, so after an explicit hide the next `toggle` shows the panel at
    // once.
    if (window_) {
        window_->hide();
    }
}

void PanelController::onActiveChanged() {
    // A window that is already hidden is skipped, so losing focus through `hide` does not start
    // the timer.
    if (mode_ != Mode::trayPopup || !window_ || window_->isActive() || !window_->isVisible()) {
        return;
    }
    window_->hide();
    sinceFocusHide_.start();
}

}  // namespace quorvel
