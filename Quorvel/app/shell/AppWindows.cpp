#include "app/shell/AppWindows.h"

#include <QEvent>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QtDebug>
#include <QtMath>
#include <algorithm>

#include "app/linux/QtWindowFocus.h"

namespace quorvel {

namespace {

/// The welcome window's size where the screen has room for it.
constexpr QSize kWelcomeSize(680, 660);

QSize ceiled(const QSizeF& size) {
    return {qCeil(size.width()), qCeil(size.height())};
}

/// The settings window: as wide as what it shows, as high as that within the work area, and
/// never lower than its least height (or the work area).
WindowFit::Size settingsSize(const QWindow& window, const QSize& room) {
    const QSize content = ceiled(window.property("contentSize").toSizeF());
    const QSize least = ceiled(window.property("contentMinimumSize").toSizeF());
    const int minimumHeight = std::min(least.height(), room.height());
    const int height = std::max(std::min(content.height(), room.height()), minimumHeight);
    return {QSize(content.width(), height), QSize(least.width(), minimumHeight),
            QSize(content.width(), room.height())};
}

/// The welcome window keeps the size it has (at first 680 × 660) where it fits, and never gets
/// smaller than the gate needs or larger than the work area.
WindowFit::Size welcomeSize(const QWindow& window, const QSize& room) {
    const QSize least = ceiled(window.property("contentMinimumSize").toSizeF()).boundedTo(room);
    const QSize size = window.size().boundedTo(room).expandedTo(least);
    return {size, least, QSize(WindowFit::kUnlimited, WindowFit::kUnlimited)};
}

}  // namespace

AppWindows::AppWindows(Dependencies collaborators, QObject* parent)
    : QObject(parent), collaborators_(std::move(collaborators)) {
    focusCoordinator_ =
        makeQtWindowFocusCoordinator([this](const std::string& windowId) { open(windowId); });
}

AppWindows::~AppWindows() {
    // A window going with the app is not closed by the user.
    if (settings_) {
        disconnect(settings_, nullptr, this, nullptr);
    }
    if (onboarding_) {
        onboarding_->removeEventFilter(this);
    }
    delete onboarding_.data();
    delete settings_.data();
}

QQuickWindow* AppWindows::create(const QUrl& source, const QVariantMap& properties) {
    QQmlComponent component(&collaborators_.engine(), source);
    if (component.isError()) {
        // Creating from a component in error would crash Qt 6.4.
        qCritical().noquote() << "Orbenu could not load a window:" << component.errorString();
        return nullptr;
    }
    QObject* object = component.createWithInitialProperties(properties);
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        qCritical().noquote() << "Orbenu could not load a window:" << component.errorString();
        delete object;
        return nullptr;
    }
    connect(window, SIGNAL(quitRequested()), this, SIGNAL(quitRequested()));
    return window;
}

void AppWindows::open(const std::string& windowId) {
    if (windowId == kOnboardingId) {
        if (!onboarding_) {
            onboarding_ = create(
                QUrl(QStringLiteral("qrc:/app/OnboardingWindow.qml")),
                {{QStringLiteral("viewModel"), QVariant::fromValue(collaborators_.gateViewModel)}});
            if (onboarding_) {
                onboarding_->installEventFilter(this);
                fitWelcomeWindow(*onboarding_);
            }
        }
        if (onboarding_) {
            onboarding_->show();
            onboarding_->raise();
            onboarding_->requestActivate();
        }
    } else if (windowId == kSettingsId) {
        if (!settings_) {
            QObject* tour = collaborators_.productTourViewModel
                                ? collaborators_.productTourViewModel()
                                : nullptr;
            settings_ = create(QUrl(QStringLiteral("qrc:/app/SettingsWindow.qml")),
                               {{QStringLiteral("settingsViewModel"),
                                 QVariant::fromValue(collaborators_.settingsViewModel())},
                                {QStringLiteral("gateViewModel"),
                                 QVariant::fromValue(collaborators_.gateViewModel)},
                                {QStringLiteral("productTourViewModel"), QVariant::fromValue(tour)},
                                {QStringLiteral("locked"), locked_}});
            if (settings_) {
                fitSettingsWindow(*settings_);
                connect(settings_, &QWindow::visibleChanged, this, [this](bool visible) {
                    if (!visible) {
                        emit settingsClosed();
                    }
                });
            }
        }
        if (settings_) {
            settings_->show();
            settings_->raise();
            settings_->requestActivate();
        }
    }
}

void AppWindows::fitWelcomeWindow(QQuickWindow& window) {
    // The user may maximize it: its size follows nothing but the work area.
    fit(
        window, [&window](const QSize& room) { return welcomeSize(window, room); },
        WindowFit::Maximize::allowed);
}

void AppWindows::fitSettingsWindow(QQuickWindow& window) {
    window.setFlags(WindowFit::framedWithoutMaximize());
    fit(
        window, [&window](const QSize& room) { return settingsSize(window, room); },
        WindowFit::Maximize::undone);
}

void AppWindows::fit(QQuickWindow& window, WindowFit::Rule rule, WindowFit::Maximize maximize) {
    auto* fit = new WindowFit(window, std::move(rule), maximize);
    const QMetaObject* meta = window.metaObject();
    const QMetaMethod refit = fit->metaObject()->method(fit->metaObject()->indexOfSlot("refit()"));
    for (const char* name : {"contentSize", "contentMinimumSize"}) {
        const int index = meta->indexOfProperty(name);
        if (index >= 0 && meta->property(index).hasNotifySignal()) {
            connect(&window, meta->property(index).notifySignal(), fit, refit);
        }
    }
    fit->refit();
}

bool AppWindows::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && watched == onboarding_ && keepWelcomeReachable_) {
        // Closed from its frame or by the desktop: minimised, so it stays in the window list.
        event->ignore();
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (onboarding_) {
                    onboarding_->showMinimized();
                }
            },
            Qt::QueuedConnection);
        return true;
    }
    return false;
}

void AppWindows::focus(const std::string& windowId) {
    // The coordinator finds a window made before (shown or hidden) by its object name and
    // brings it forward; otherwise it opens it.
    focusCoordinator_->focus(windowId);
}

void AppWindows::dismiss(const std::string& windowId) {
    QQuickWindow* window = windowId == kOnboardingId ? onboarding_.data()
                           : windowId == kSettingsId ? settings_.data()
                                                     : nullptr;
    if (window) {
        window->hide();
    }
}

void AppWindows::setLocked(bool locked) {
    locked_ = locked;
    if (settings_) {
        settings_->setProperty("locked", locked);
    }
}

}  // namespace quorvel
