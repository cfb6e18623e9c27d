#include "app/shell/PanelController.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QtMath>

#include "app/shell/PanelPlacement.h"

namespace quorvel {

namespace {

bool compositorPlacesWindows() {
    return WindowFit::compositorPlacesWindows();
}

Qt::WindowFlags windowFlags(bool popup) {
    if (popup) {
        return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    }
    // No maximize action: the panel has one size, its content's.
    return WindowFit::framedWithoutMaximize();
}

}  // namespace

PanelController::PanelController(QQmlEngine& engine, QObject* viewModel, Mode mode,
                                 QUrl panelSource, QObject* parent)
    : QObject(parent),
      engine_(engine),
      viewModel_(viewModel),
      mode_(mode),
      popup_(mode == Mode::trayPopup && !compositorPlacesWindows()),
      waylandWindow_(compositorPlacesWindows()),
      panelSource_(std::move(panelSource)) {}

void PanelController::preferSoftwareSceneGraph() {
    // The panel is flat colours, gradients and text, which the software renderer draws alike;
    // OpenGL would load Mesa with its LLVM and a dozen threads for the life of the process.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") &&
        qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}

PanelController::~PanelController() {
    if (window_) {
        // The window's own end is no close by the user.
        window_->removeEventFilter(this);
    }
    delete window_.data();
}

bool PanelController::load(QString* errors) {
    // The window shows the views' sign-in gate, from their module at qrc:/Orbenu.
    engine_.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/app/PanelWindow.qml")));
    QVariantMap properties{{QStringLiteral("viewModel"), QVariant::fromValue(viewModel_.data())},
                           {QStringLiteral("panelSource"), panelSource_}};
    // Qt 6.4 crashes creating from a component in error.
    QObject* object =
        component.isError() ? nullptr : component.createWithInitialProperties(properties);
    auto* window = qobject_cast<QQuickWindow*>(object);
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
    window->setFlags(windowFlags(popup_));
    window->installEventFilter(this);
    fit_ = new WindowFit(
        *window, [this](const QSize& room) { return sizeFor(room); }, WindowFit::Maximize::undone);
    // The panel lays itself out within the room the screen leaves, and scrolls what does not
    // fit.
    window->setProperty("maximumContentHeight", fit_->room().height());
    connect(fit_, &WindowFit::roomChanged, this, [this](const QSize& room) {
        window_->setProperty("maximumContentHeight", room.height());
    });
    // A hidden window lays its content out only once shown: a popup above a bottom bar that
    // grows then must move up to stay by the bar and on the screen.
    connect(fit_, &WindowFit::refitted, this, [this] {
        if (popup_ && window_->isVisible()) {
            place();
        }
    });
    // What the window shows: the panel, or the sign-in gate in its place.
    auto* content = window->property("content").value<QQuickItem*>();
    connect(content, &QQuickItem::widthChanged, this, &PanelController::fitToContent);
    connect(content, &QQuickItem::implicitHeightChanged, this, &PanelController::fitToContent);
    fitToContent();
    connect(window, &QWindow::activeChanged, this, &PanelController::onActiveChanged);
    // A view model that can rest while nobody looks is told when the panel shows (a minimised
    // window shows nothing either).
    // Also called while the window goes, when only its QWindow part is left.
    const auto tellViewModel = [this, shown = static_cast<QWindow*>(window)] {
        if (viewModel_ && viewModel_->metaObject()->indexOfProperty("isPanelVisible") >= 0) {
            viewModel_->setProperty(
                "isPanelVisible",
                shown->isVisible() && !(shown->windowStates() & Qt::WindowMinimized));
        }
    };
    connect(window, &QWindow::windowStateChanged, this, tellViewModel);
    connect(window, &QWindow::visibleChanged, this, [this, tellViewModel](bool visible) {
        if (!visible && popupWaiting_) {
            // Closed by the window manager: the popup takes over once the close has settled.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (popupWaiting_ && window_ && !window_->isVisible()) {
                        applyWindowMode(true);
                    }
                },
                Qt::QueuedConnection);
        }
        tellViewModel();
    });
    if (viewModel_ && viewModel_->metaObject()->indexOfProperty("isPanelVisible") >= 0) {
        viewModel_->setProperty("isPanelVisible", false);
    }
    connect(window, SIGNAL(quitRequested()), this, SIGNAL(quitRequested()));
    connect(window, SIGNAL(settingsRequested()), this, SIGNAL(settingsRequested()));
    connect(window, SIGNAL(hideRequested()), this, SLOT(dismiss()));
    return true;
}

bool PanelController::isVisible() const {
    return window_ && window_->isVisible();
}

void PanelController::fitToContent() {
    if (fit_) {
        fit_->refit();
    }
}

WindowFit::Size PanelController::sizeFor(const QSize& /*room*/) const {
    auto* content = window_ ? window_->property("content").value<QQuickItem*>() : nullptr;
    if (!content) {
        return {window_->size(), window_->minimumSize(), window_->maximumSize()};
    }
    // The content keeps within the room itself (maximumContentHeight).
    const QSize size(std::max(1, qCeil(content->width())),
                     std::max(1, qCeil(content->implicitHeight())));
    return {size, size, size};
}

void PanelController::place() {
    if (QScreen* screen = window_->screen()) {
        window_->setPosition(panelPosition(anchor_, screen->availableGeometry(), window_->size()));
    }
}

void PanelController::toggle(const QRect& trayGeometry) {
    if (!window_) {
        return;
    }
    if (window_->isVisible()) {
        hide();
        return;
    }
    if (sinceFocusHide_.isValid() && sinceFocusHide_.elapsed() < kReshowGuardMs) {
        sinceFocusHide_.invalidate();
        return;
    }
    show(trayGeometry);
}

void PanelController::show(const QRect& trayGeometry, const QString& activationToken) {
    if (!window_) {
        return;
    }
    sinceFocusHide_.invalidate();
    if (popup_) {
        anchor_ = trayGeometry;
        QScreen* screen =
            trayGeometry.isValid() ? QGuiApplication::screenAt(trayGeometry.center()) : nullptr;
        if (!screen) {
            screen = QGuiApplication::primaryScreen();
        }
        if (screen) {
            window_->setScreen(screen);
        }
        place();
    }
    if (window_->windowStates() & Qt::WindowMinimized) {
        window_->showNormal();
    } else {
        window_->show();
    }
    window_->raise();
    if (!activationToken.isEmpty()) {
        // Qt's Wayland backend takes the token for the next activation from the environment
        // and removes it there once used.
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    }
    window_->requestActivate();
}

void PanelController::hide() {
    if (window_) {
        window_->hide();
        if (popupWaiting_) {
            applyWindowMode(true);
        }
    }
}

void PanelController::dismiss() {
    if (!window_) {
        return;
    }
    if (mode_ == Mode::normalWindow) {
        // Without a tray the window is the only way back into the app: it stays in the
        // desktop's window list.
        window_->showMinimized();
    } else {
        hide();
    }
}

bool PanelController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && watched == window_ && mode_ == Mode::normalWindow) {
        // Closed from the window's frame or by the desktop: minimised, not hidden.
        event->ignore();
        QMetaObject::invokeMethod(this, &PanelController::dismiss, Qt::QueuedConnection);
        return true;
    }
    return false;
}

void PanelController::setMode(Mode mode) {
    mode_ = mode;
    const bool popup = mode == Mode::trayPopup && !waylandWindow_;
    popupWaiting_ = false;
    if (!window_) {
        popup_ = popup;
        return;
    }
    if (popup == popup_) {
        return;
    }
    if (popup && window_->isVisible()) {
        // A window in use keeps its frame and place until it is next hidden, instead of turning
        // into a popup somewhere else under the user's hands.
        popupWaiting_ = true;
        return;
    }
    applyWindowMode(popup);
}

void PanelController::applyWindowMode(bool popup) {
    popupWaiting_ = false;
    const bool wasVisible = window_->isVisible();
    if (wasVisible) {
        window_->hide();
    }
    popup_ = popup;
    // A window manager reads the frame and the window type when the window is mapped.
    window_->setFlags(windowFlags(popup_));
    sinceFocusHide_.invalidate();
    if (wasVisible) {
        show(anchor_);
    }
}

void PanelController::onActiveChanged() {
    if (!popup_ || !window_ || window_->isActive() || !window_->isVisible()) {
        return;
    }
    window_->hide();
    sinceFocusHide_.start();
}

}  // namespace quorvel
