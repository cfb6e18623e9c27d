/*
 * Creates the onboarding and settings windows from QML the first time each is opened, then shows,
 * raises and hides that same instance. Callers name a window by its id; `focus` goes through the
 * focus coordinator, which calls back into `open` when it has no window to bring forward. Both
 * windows come from `create`, which relays their `quitRequested` to this object. The lock state is
 * kept here as well, so it reaches the settings window whether that is made before or after the
 * change.
 */
#include "AppWindows.h"

#include <QQmlComponent>
#include <QtDebug>

#include "QtWindowFocus.h"

namespace quorvel {

AppWindows::AppWindows(Collaborators collaborators, QObject* parent)
    : QObject(parent), collaborators_(std::move(collaborators)) {
    focusCoordinator_ =
        makeQtWindowFocusCoordinator([this](const std::string& windowId) { open(windowId); });
}

AppWindows::~AppWindows() {
    // `create` gives the windows no parent, so they are deleted here; one that was never opened is
    // null, which `delete` ignores.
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
    // `QQuickWindow` itself has no such signal, so it is connected by name, which is checked at
    // run time and not by the compiler.
    connect(window, SIGNAL(quitRequested()), this, SIGNAL(quitRequested()));
    return window;
}

void AppWindows::open(const std::string& windowId) {
    if (windowId == kOnboardingId) {
        // A failed `create` leaves the pointer null, so the next `open` tries again.
        if (!onboarding_) {
            onboarding_ = create(
                QUrl(QStringLiteral("qrc:/app/OnboardingWindow.qml")),
                {{QStringLiteral("viewModel"), QVariant::fromValue(collaborators_.gateViewModel)}});
        }
        if (onboarding_) {
            onboarding_->show();
            onboarding_->raise();
            onboarding_->requestActivate();
        }
    } else if (windowId == kSettingsId) {
        if (!settings_) {
            // The tour callback is optional; without it the QML property is still set, to a null
            // object.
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
        }
        if (settings_) {
            settings_->show();
            settings_->raise();
            settings_->requestActivate();
        }
    }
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
