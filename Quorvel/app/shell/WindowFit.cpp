#include "app/shell/WindowFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <cmath>

namespace quorvel {

namespace {

constexpr Qt::WindowStates kHeldStates = Qt::WindowMaximized | Qt::WindowFullScreen;

/// The share of the scale that Qt alone applies (QT_SCALE_FACTOR). A window manager's frames
/// and a desktop's panels are drawn at the desktop's own scale, not at this one.
qreal qtOwnScale() {
    bool ok = false;
    const qreal factor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok && std::isfinite(factor) && factor > 0 ? factor : 1.0;
}

int inOwnPixels(int desktopPixels) {
    return static_cast<int>(std::ceil(desktopPixels / qtOwnScale()));
}

/// A frame as thick as the thicker ones of common window managers, for a window not framed
/// yet: a guess too small would have the window manager place a window that does not fit.
QMargins assumedFrame() {
    return QMargins(inOwnPixels(5), inOwnPixels(30), inOwnPixels(5), inOwnPixels(5));
}

/// A Wayland compositor tells its clients no work area: room for the desktop's own panels
/// (weston's is 32 pixels high, GNOME's top bar as much).
int assumedPanels() {
    return inOwnPixels(48);
}

/// How far a frameless window keeps off the work area's edges (as the popup is placed).
constexpr int kFramelessMargin = 8;

}  // namespace

WindowFit::WindowFit(QWindow& window, Rule rule, Maximize maximize)
    : QObject(&window), window_(&window), rule_(std::move(rule)), maximize_(maximize) {
    window.installEventFilter(this);
    connect(&window, &QWindow::screenChanged, this, [this](QScreen* screen) {
        followScreen(screen);
        checkRoom();
    });
    followScreen(window.screen());
    connect(&window, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
        const bool wayland = compositorPlacesWindows();
        if (!wayland && maximize_ == Maximize::undone &&
            (state == Qt::WindowMaximized || state == Qt::WindowFullScreen)) {
            // A window manager takes the window back at once; the compositor of Wayland only
            // once it has answered (see eventFilter).
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (window_ && (window_->windowStates() & kHeldStates)) {
                        window_->showNormal();
                    }
                },
                Qt::QueuedConnection);
        }
        if (!waitsToFit()) {
            QMetaObject::invokeMethod(this, &WindowFit::refit, Qt::QueuedConnection);
        }
    });
    room_ = measureRoom();
    reportedSize_ = window.size();
    appliedSize_ = window.size();
}

WindowFit::~WindowFit() {
    if (window_) {
        window_->removeEventFilter(this);
    }
}

bool WindowFit::compositorPlacesWindows() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

Qt::WindowFlags WindowFit::framedWithoutMaximize() {
    // Qt tells a window manager of X11 that the window has no maximize action; on Wayland its
    // own frame offers one regardless, and a maximize is undone there.
    return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
}

void WindowFit::keepWaylandWindowsShownWhileFramesAreLate() {
    if (qEnvironmentVariableIsEmpty("QT_WAYLAND_FRAME_CALLBACK_TIMEOUT")) {
        // 0 turns the check off: a window waits for its frame callback however late it is.
        qputenv("QT_WAYLAND_FRAME_CALLBACK_TIMEOUT", "0");
    }
}

bool WindowFit::waitsToFit() const {
    // A Wayland compositor restores no window for a new size, and may not tell Qt of a restore.
    const bool minimised =
        window_ && !compositorPlacesWindows() && (window_->windowStates() & Qt::WindowMinimized);
    return minimised || isHeldByDisplay();
}

bool WindowFit::isHeldByDisplay() const {
    if (displayHolds_) {
        return true;
    }
    if (!compositorPlacesWindows() || !window_) {
        return false;
    }
    // A window that asked to be maximized may be so at any moment from now on; one that has
    // just taken the compositor's size is in a state Qt has not told yet.
    const QSize size = window_->size();
    return (window_->windowStates() & kHeldStates) ||
           (size != reportedSize_ && size != appliedSize_);
}

void WindowFit::followScreen(QScreen* screen) {
    disconnect(screenConnection_);
    if (screen) {
        screenConnection_ =
            connect(screen, &QScreen::availableGeometryChanged, this, &WindowFit::checkRoom);
    }
}

QSize WindowFit::measureRoom() const {
    QScreen* screen = window_ ? window_->screen() : nullptr;
    if (!screen) {
        return {kUnlimited, kUnlimited};
    }
    const QRect area = screen->availableGeometry();
    QMargins frame;
    if (window_->flags().testFlag(Qt::FramelessWindowHint)) {
        frame = QMargins(kFramelessMargin, kFramelessMargin, kFramelessMargin, kFramelessMargin);
    } else {
        frame = window_->frameMargins();
        if (frame.isNull()) {
            frame = assumedFrame();
        }
    }
    QSize room = area.size().shrunkBy(frame);
    if (compositorPlacesWindows() && area == screen->geometry()) {
        room.rheight() -= assumedPanels();
    }
    return room.expandedTo(QSize(1, 1));
}

void WindowFit::checkRoom() {
    if (window_ && measureRoom() != room_) {
        QMetaObject::invokeMethod(this, &WindowFit::refit, Qt::QueuedConnection);
    }
}

void WindowFit::refit() {
    if (!window_) {
        return;
    }
    if (fitting_) {
        // Asked again from within: the owner's content followed a new room.
        fitAgain_ = true;
        return;
    }
    fitting_ = true;
    do {
        fitAgain_ = false;
        const QSize room = measureRoom();
        if (room != room_) {
            room_ = room;
            emit roomChanged(room_);
        }
        if (waitsToFit()) {
            // Once the display server's word is in, or the window is shown again (eventFilter,
            // windowStateChanged).
            deferred_ = true;
            break;
        }
        deferred_ = false;
        apply(rule_(room_));
    } while (fitAgain_ && window_);
    fitting_ = false;
}

void WindowFit::apply(const Size& wanted) {
    const QSize unlimited(kUnlimited, kUnlimited);
    const QSize maximum =
        compositorPlacesWindows() || !wanted.maximum.isValid() ? unlimited : wanted.maximum;
    if (window_->size() == wanted.size && window_->minimumSize() == wanted.minimum &&
        window_->maximumSize() == maximum) {
        return;
    }
    // Open the limits for the resize, then close them on the new size: the user cannot resize
    // past them, but the owner always can.
    window_->setMinimumSize(QSize(0, 0));
    window_->setMaximumSize(unlimited);
    window_->resize(wanted.size);
    window_->setMinimumSize(wanted.minimum);
    window_->setMaximumSize(maximum);
    appliedSize_ = window_->size();
    emit refitted();
}

void WindowFit::keepInsideWorkArea() {
    if (!window_ || compositorPlacesWindows() || !window_->isVisible() || waitsToFit() ||
        window_->flags().testFlag(Qt::FramelessWindowHint) || window_->frameMargins().isNull()) {
        return;
    }
    QScreen* screen = window_->screen();
    if (!screen) {
        return;
    }
    const QRect area = screen->availableGeometry();
    const QRect frame = window_->frameGeometry();
    QPoint position = frame.topLeft();
    if (frame.bottom() > area.bottom()) {
        position.setY(std::max(area.top(), area.bottom() + 1 - frame.height()));
    }
    if (frame.right() > area.right()) {
        position.setX(std::max(area.left(), area.right() + 1 - frame.width()));
    }
    // A window manager that kept the window's centre or bottom while it grew may have pushed
    // its top or left edge out; the title bar is what must stay reachable.
    position.setY(std::max(position.y(), area.top()));
    position.setX(std::max(position.x(), area.left()));
    if (position != frame.topLeft()) {
        // Placed by the window itself, not by its frame: Qt asks for a frame's position with
        // another gravity than for a resize, which carries the window's own position. A window
        // manager that merges the two requests then puts the window where its frame was meant
        // to go, with the title bar above the screen.
        const QMargins margins = window_->frameMargins();
        window_->setPosition(position + QPoint(margins.left(), margins.top()));
    }
}

bool WindowFit::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) {
        return false;
    }
    switch (event->type()) {
        case QEvent::WindowStateChange:
            // Sent by the platform whenever the display server reports the window's state, and
            // only then: Qt's own state changes when the window merely asks for another.
            if (event->spontaneous()) {
                const bool held = window_->windowStates() & kHeldStates;
                if (held && !displayHolds_) {
                    displayHolds_ = true;
                    if (maximize_ == Maximize::undone) {
                        QMetaObject::invokeMethod(
                            this,
                            [this] {
                                if (window_ && displayHolds_) {
                                    window_->showNormal();
                                }
                            },
                            Qt::QueuedConnection);
                    }
                } else if (!held && displayHolds_) {
                    displayHolds_ = false;
                    QMetaObject::invokeMethod(this, &WindowFit::refit, Qt::QueuedConnection);
                }
            }
            break;
        case QEvent::Expose:
        case QEvent::Move:
            // The window manager has framed the window, or a compositor has drawn its frame.
            checkRoom();
            break;
        case QEvent::Resize:
            reportedSize_ = static_cast<QResizeEvent*>(event)->size();
            if (deferred_) {
                QMetaObject::invokeMethod(this, &WindowFit::refit, Qt::QueuedConnection);
            }
            QMetaObject::invokeMethod(this, &WindowFit::keepInsideWorkArea, Qt::QueuedConnection);
            break;
        default:
            break;
    }
    return false;
}

}  // namespace quorvel
