#include "app/linux/TrayAvailabilityMonitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QSystemTrayIcon>
#include <QThread>
#include <chrono>

#include "app/linux/XEmbedTrayWatcher.h"

namespace quorvel {

namespace {

// A watcher that does not answer must not hold up the start for long.
constexpr std::chrono::milliseconds kStartReadTimeout{1000};

QDBusMessage hostRegisteredRead() {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QString::fromLatin1(TrayAvailabilityMonitor::kWatcherService),
        QString::fromLatin1(TrayAvailabilityMonitor::kWatcherPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << QString::fromLatin1(TrayAvailabilityMonitor::kWatcherInterface)
            << QStringLiteral("IsStatusNotifierHostRegistered");
    return message;
}

QDBusMessage ownerQuery() {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    message << QString::fromLatin1(TrayAvailabilityMonitor::kWatcherService);
    return message;
}

/// Sends `message` and waits at most `limit` for the answer, without running the event loop;
/// an empty message when none came. Qt's own blocking calls wait without end for a bus that
/// has gone away (the session's bus may end together with the display).
QDBusMessage askWithin(const QDBusConnection& bus, const QDBusMessage& message,
                       std::chrono::milliseconds limit) {
    if (!bus.isConnected()) {
        return {};
    }
    QDBusPendingCall call = bus.asyncCall(message, static_cast<int>(limit.count()));
    const auto end = std::chrono::steady_clock::now() + limit;
    // The answer is filled in on Qt's bus thread, so it can be looked for from here.
    while (!call.isFinished()) {
        if (std::chrono::steady_clock::now() >= end) {
            return {};
        }
        QThread::msleep(2);
    }
    return call.reply();
}

bool readBool(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    // A property arrives wrapped in a variant, a method's answer plain.
    QVariant value = reply.arguments().constFirst();
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value.toBool();
}

}  // namespace

TrayAvailabilityMonitor::TrayAvailabilityMonitor(QDBusConnection bus, Options options,
                                                 QObject* parent)
    : TrayHostMonitoring(parent),
      bus_(std::move(bus)),
      options_(std::move(options)),
      serviceWatcher_(QString::fromLatin1(kWatcherService), bus_,
                      QDBusServiceWatcher::WatchForOwnerChange) {
    if (!options_.iconCanShow) {
        options_.iconCanShow = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    }
    connect(&serviceWatcher_, &QDBusServiceWatcher::serviceRegistered, this,
            &TrayAvailabilityMonitor::onWatcherRegistered);
    connect(&serviceWatcher_, &QDBusServiceWatcher::serviceUnregistered, this,
            &TrayAvailabilityMonitor::onWatcherUnregistered);
    // Matched by path and interface from any sender: a match on the watcher's name would have
    // Qt look up its owner with a blocking call that aborts the process when the bus has just
    // gone away. The handlers heed these signals only while a watcher is on the bus, and a
    // host that did not really register is still caught by `iconCanShow`.
    const QString path = QString::fromLatin1(kWatcherPath);
    const QString interface = QString::fromLatin1(kWatcherInterface);
    bus_.connect(QString(), path, interface, QStringLiteral("StatusNotifierHostRegistered"), this,
                 SLOT(onHostRegistered()));
    bus_.connect(QString(), path, interface, QStringLiteral("StatusNotifierHostUnregistered"), this,
                 SLOT(onHostUnregistered()));

    if (options_.followX11Tray) {
        x11Tray_ = XEmbedTrayWatcher::create();
        if (x11Tray_) {
            connect(x11Tray_.get(), &XEmbedTrayWatcher::trayChanged, this,
                    &TrayAvailabilityMonitor::update);
        }
    }
    if (readBool(askWithin(bus_, ownerQuery(), kStartReadTimeout))) {
        watcherPresent_ = true;
        readHostRegistered(/*wait=*/true);
    }
    update();
}

TrayAvailabilityMonitor::~TrayAvailabilityMonitor() = default;

bool TrayAvailabilityMonitor::hasX11Tray() const {
    return x11Tray_ && x11Tray_->hasTray();
}

void TrayAvailabilityMonitor::onWatcherRegistered() {
    watcherPresent_ = true;
    // A new watcher starts without hosts; its answer says whether one has registered already.
    hostRegistered_ = false;
    readHostRegistered(/*wait=*/false);
    update();
}

void TrayAvailabilityMonitor::onWatcherUnregistered() {
    watcherPresent_ = false;
    hostRegistered_ = false;
    ++readGeneration_;
    update();
}

void TrayAvailabilityMonitor::onHostRegistered() {
    // Heard from any sender: without a watcher on the bus it is no host. A watcher that has
    // only just appeared is asked about its hosts when its name shows up.
    if (!watcherPresent_) {
        return;
    }
    ++readGeneration_;
    hostRegistered_ = true;
    update();
}

void TrayAvailabilityMonitor::onHostUnregistered() {
    // The last host may not be the one that left.
    readHostRegistered(/*wait=*/false);
}

void TrayAvailabilityMonitor::readHostRegistered(bool wait) {
    const quint64 generation = ++readGeneration_;
    if (wait) {
        hostRegistered_ = readBool(askWithin(bus_, hostRegisteredRead(), kStartReadTimeout));
        return;
    }
    auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(hostRegisteredRead()), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (generation != readGeneration_ || !watcherPresent_) {
                    return;
                }
                hostRegistered_ = readBool(finished->reply());
                update();
            });
}

void TrayAvailabilityMonitor::update() {
    // Qt settles for the rest of the process, at its first check, whether its icons go to the
    // bus or to the X11 tray: it is asked only once a host is there, and afterwards only hosts
    // of the kind it chose count. (A watcher without a host may already be enough for Qt to
    // choose the bus; taking it so errs towards the window, never towards a hidden icon.)
    bool seen = false;
    if (!iconGoesToBus_) {
        seen = hasStatusNotifierHost() || hasX11Tray();
        if (seen) {
            iconGoesToBus_ = watcherPresent_;
        }
    } else {
        seen = *iconGoesToBus_ ? hasStatusNotifierHost() : hasX11Tray();
    }
    const bool available = seen && options_.iconCanShow();
    if (available == available_) {
        return;
    }
    available_ = available;
    emit availabilityChanged(available_);
}

}  // namespace quorvel
