/*
 * Puts a small D-Bus service on a worker thread and lets a test switch it on and off and change
 * its host state. The public calls that touch the bus run as blocking jobs on that thread, while
 * handleMessage answers clients there. The item list is shared: clients' registrations append to
 * it on the worker thread and the test reads it from its own, so a mutex guards it. After
 * construction nothing is offered on the bus until appear() is called; disappear() and appear()
 * may then follow each other to play a tray host that restarts.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>
#include <QUuid>

namespace quorvel::test {

/// A desktop's status-notifier watcher on a test's bus, as Qt's tray icon talks to it: the
/// name "org.kde.StatusNotifierWatcher" at "/StatusNotifierWatcher" with the host-registered
/// property and signals and the item registration. It answers on a thread of its own, so that
/// the blocking calls Qt makes from the main thread get their answers.
/// Thread contract: built, used and destroyed on one thread; each call waits for its own
/// thread to have done it.
class FakeStatusNotifierWatcher {
  public:
    // The thread has to run before the first onThread() call, because a blocking job waits for
    // that thread's event loop. The object is moved there first, since a job runs on the thread
    // its target object lives in.
    explicit FakeStatusNotifierWatcher(const QString& busAddress) {
        thread_.start();
        object_ = new Watcher();
        object_->moveToThread(&thread_);
        onThread([this, busAddress] {
            // Qt keeps connections by name within the process, so the random name gives each fake
            // a connection of its own, even when two use the same bus.
            object_->connection = QDBusConnection::connectToBus(busAddress, object_->name);
        });
    }
    ~FakeStatusNotifierWatcher() {
        // This has to happen while the event loop still runs; after quit() a blocking job would
        // never be answered.
        onThread([this] {
            object_->connection.unregisterObject(QString::fromLatin1(kPath));
            QDBusConnection::disconnectFromBus(object_->name);
        });
        thread_.quit();
        thread_.wait();
        // Deleted after wait(), so no handler can still be running in the object.
        delete object_;
    }
    FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
    FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

    /// Claims the watcher's name, with or without a host registered, and with no items yet.
    void appear(bool hostRegistered = true) {
        // The name is claimed last. A client that reacts to the new owner then finds the object in
        // place, with the requested host state and an empty item list.
        onThread([this, hostRegistered] {
            object_->setHostRegistered(hostRegistered);
            object_->clearItems();
            object_->connection.registerVirtualObject(QString::fromLatin1(kPath), object_,
                                                      QDBusConnection::SingleNode);
            object_->connection.interface()->registerService(QString::fromLatin1(kService));
        });
    }
    /// Gives the name up, as a tray host that ends does.
    void disappear() {
        // The reverse order of appear(): the name goes before the object it leads to. The items
        // stay readable through registeredItems() until the next appear() clears them.
        onThread([this] {
            object_->connection.interface()->unregisterService(QString::fromLatin1(kService));
            object_->connection.unregisterObject(QString::fromLatin1(kPath));
        });
    }
    /// Changes the property and sends the matching signal.
    void setHostRegistered(bool registered) {
        // The property changes before the signal goes out, so a client that answers the signal by
        // reading the property gets the new value.
        onThread([this, registered] {
            object_->setHostRegistered(registered);
            object_->connection.send(QDBusMessage::createSignal(
                QString::fromLatin1(kPath), QString::fromLatin1(kService),
                registered ? QStringLiteral("StatusNotifierHostRegistered")
                           : QStringLiteral("StatusNotifierHostUnregistered")));
        });
    }
    /// The items registered so far, by the names they gave.
    QStringList registeredItems() const {
        // The copy is made under the lock, because a registration may be appending on the worker
        // thread at that moment.
        QMutexLocker lock(&object_->mutex);
        return object_->items;
    }

  private:
    // Serves both as the bus name and as the interface name of the signals.
    static constexpr const char* kService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kPath = "/StatusNotifierWatcher";

    // Gets the raw messages for its path rather than having slots exported by Qt. The
    // introspection text and handleMessage are therefore separate descriptions of one interface
    // and have to be changed together.
    class Watcher final : public QDBusVirtualObject {
      public:
        QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Just an initial value; the outer constructor replaces it with the opened connection
        // before another method can use it.
        QDBusConnection connection{QString()};
        mutable QMutex mutex;
        QStringList items;
        bool hostRegistered = false;

        void setHostRegistered(bool registered) {
            QMutexLocker lock(&mutex);
            hostRegistered = registered;
        }
        void clearItems() {
            QMutexLocker lock(&mutex);
            items.clear();
        }

        QString introspect(const QString&) const override {
            return QStringLiteral(R"(<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface>
)");
        }

        // Chooses by member name alone and does not look at the interface. Returning true tells Qt
        // that the message has been answered, false leaves it to Qt. Each branch unlocks before it
        // sends, so a reply on its way does not hold up a test reading the items.
        bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
            const QString member = message.member();
            const QList<QVariant> arguments = message.arguments();
            QMutexLocker lock(&mutex);
            if (member == QLatin1String("RegisterStatusNotifierItem") && !arguments.isEmpty()) {
                // A bare object path means the caller's own connection.
                QString item = arguments.first().toString();
                if (item.startsWith(QLatin1Char('/'))) {
                    // For example, "/StatusNotifierItem" sent by ":1.7" is kept as
                    // ":1.7/StatusNotifierItem", while a service name is kept as given.
                    item = message.service() + item;
                }
                items.append(item);
                lock.unlock();
                bus.send(message.createReply());
                return true;
            }
            // Acknowledged without touching hostRegistered, which follows appear() and
            // setHostRegistered() alone.
            if (member == QLatin1String("RegisterStatusNotifierHost")) {
                lock.unlock();
                bus.send(message.createReply());
                return true;
            }
            // The arguments are the interface and the property name; the second decides. The value
            // is wrapped in a QDBusVariant because the reply to Get is declared as a variant.
            if (member == QLatin1String("Get") && arguments.size() == 2) {
                const QVariant value = property(arguments.at(1).toString());
                lock.unlock();
                bus.send(value.isValid()
                             ? message.createReply(QVariant::fromValue(QDBusVariant(value)))
                             : message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error."
                                                                       "UnknownProperty"),
                                                        arguments.at(1).toString()));
                return true;
            }
            if (member == QLatin1String("GetAll")) {
                QVariantMap all;
                // Each name listed here must be known to property(), or an invalid value would end
                // up in the map.
                for (const char* name : {"RegisteredStatusNotifierItems",
                                         "IsStatusNotifierHostRegistered", "ProtocolVersion"}) {
                    all.insert(QString::fromLatin1(name), property(QString::fromLatin1(name)));
                }
                lock.unlock();
                bus.send(message.createReply(QVariant::fromValue(all)));
                return true;
            }
            return false;
        }

      private:
        // Called with the mutex held.
        QVariant property(const QString& name) const {
            if (name == QLatin1String("IsStatusNotifierHostRegistered")) {
                return hostRegistered;
            }
            if (name == QLatin1String("RegisteredStatusNotifierItems")) {
                return items;
            }
            if (name == QLatin1String("ProtocolVersion")) {
                return 0;
            }
            // The invalid value marks an unknown name, which Get turns into an error reply.
            return {};
        }
    };

    // Runs the work on the worker thread and returns when it is done, so lambdas may capture this
    // and locals of the caller. Calling it from the worker thread itself would deadlock.
    template <typename Work>
    void onThread(Work work) {
        QMetaObject::invokeMethod(object_, std::move(work), Qt::BlockingQueuedConnection);
    }

    QThread thread_;
    Watcher* object_ = nullptr;
};

}  // namespace quorvel::test
