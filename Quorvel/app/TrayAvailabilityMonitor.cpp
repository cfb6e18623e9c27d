#include "TrayAvailabilityMonitor.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QSystemTrayIcon>

#include "XEmbedTrayWatcher.h"

namespace quorvel {

namespace {

// A watcher that does not answer must not hold up the start for long.
constexpr int kStartReadTimeoutMs = 1000;

QDBusMessage hostRegisteredRead() {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QString::fromLatin1(TrayAvailabilityMonitor::kWatcherService),
        QString::fromLatin1(TrayAvailabilityMonitor::kWatcherPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << QString::fromLatin1(TrayAvailabilityMonitor::kWatcherInterface)
            << QStringLiteral("IsStatusNotifierHostRegistered");
    return message;
}

bool readBool(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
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
    // Matched by the watcher's name, whichever connection owns it now or later.
    const QString service = QString::fromLatin1(kWatcherService);
    const QString path = QString::fromLatin1(kWatcherPath);
    const QString interface = QString::fromLatin1(kWatcherInterface);
    bus_.connect(service, path, interface, QStringLiteral("StatusNotifierHostRegistered"), this,
                 SLOT(onHostRegistered()));
    bus_.connect(service, path, interface, QStringLiteral("StatusNotifierHostUnregistered"), this,
                 SLOT(onHostUnregistered()));

    if (options_.followX11Tray) {
        x11Tray_ = XEmbedTrayWatcher::create();
        if (x11Tray_) {
            connect(x11Tray_.get(), &XEmbedTrayWatcher::trayChanged, this,
                    &TrayAvailabilityMonitor::update);
        }
    }
    if (QDBusConnectionInterface* daemon = bus_.interface();
        daemon && daemon->isServiceRegistered(service)) {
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
    ++readGeneration_;
    watcherPresent_ = true;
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
        hostRegistered_ =
            readBool(bus_.call(hostRegisteredRead(), QDBus::Block, kStartReadTimeoutMs));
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
