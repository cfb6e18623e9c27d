/*
 * Drives a listening socket from the Qt event loop. A readable listener runs acceptPending, which
 * gives each accepted descriptor to take; read then gathers its bytes until end of stream, and
 * drop frees the connection before the message is emitted. Every change in room or pause state
 * goes through updateAccepting, which decides whether the listener is watched. The state has no
 * lock, since the notifiers and timers all call back on one thread.
 */
#include "app/launch/HandOverListener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "platform/UnixSocket.h"

namespace quorvel {

namespace {

std::string errnoText(int error) {
    return std::generic_category().message(error);
}

}  // namespace

struct HandOverListener::Connection {
    int fd = -1;
    // Children of the listener, deleted later: a connection ends inside their own signals.
    QSocketNotifier* notifier = nullptr;
    QTimer* timeout = nullptr;
    QByteArray data;
};

HandOverListener::HandOverListener(int listeningFd, std::shared_ptr<AppLogging> logger,
                                   Limits limits, QObject* parent)
    : QObject(parent),
      listeningFd_(listeningFd),
      logger_(std::move(logger)),
      limits_(limits),
      acceptNotifier_(std::make_unique<QSocketNotifier>(listeningFd, QSocketNotifier::Read)) {
    connect(acceptNotifier_.get(), &QSocketNotifier::activated, this,
            &HandOverListener::acceptPending);
}

// Notifiers are switched off before their descriptors close, so none watches a closed number. The
// QObject base deletes them and the timers afterwards as children; half-received messages vanish
// without a signal.
HandOverListener::~HandOverListener() {
    for (const auto& connection : connections_) {
        connection->notifier->setEnabled(false);
        ::close(connection->fd);
    }
    acceptNotifier_->setEnabled(false);
    ::close(listeningFd_);
}

void HandOverListener::acceptPending() {
    while (!paused_ && connections_.size() < static_cast<std::size_t>(limits_.maxConnections)) {
        // Non-blocking mode is needed because read loops until EAGAIN; on a blocking descriptor it
        // would stall the event loop.
        const int fd = ::accept4(listeningFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            take(fd);
            continue;
        }
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED) {
            continue;
        }
        if (error != EAGAIN) {
            // Out of descriptors (EMFILE, ENFILE) or kernel memory: the waiting connections
            // stay queued until there is room again.
            pause(error);
        }
        break;
    }
    updateAccepting();
}

void HandOverListener::take(int fd) {
    // Any successful accept ends the failure state, even if the peer is refused just below.
    if (failing_) {
        failing_ = false;
        logger_->info("Übergaben werden wieder angenommen");
    }
    const auto peer = unixsocket::peerUid(fd);
    if (!peer || *peer != ::geteuid()) {
        ::close(fd);
        logger_->error("Übergabe abgelehnt: sie kommt von Benutzerkennung " +
                       (peer ? std::to_string(*peer) : std::string("(unbekannt)")));
        return;
    }
    auto connection = std::make_unique<Connection>();
    Connection* raw = connection.get();
    raw->fd = fd;
    raw->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(raw->notifier, &QSocketNotifier::activated, this, [this, raw] { read(raw); });
    raw->timeout = new QTimer(this);
    raw->timeout->setSingleShot(true);
    connect(raw->timeout, &QTimer::timeout, this, [this, raw] {
        logger_->error("Übergabe verworfen: nach " +
                       std::to_string(limits_.messageTimeout.count()) + " ms noch unvollständig");
        drop(raw);
    });
    // Runs once for the whole connection and is not restarted by incoming data, so a sender
    // trickling bytes is still dropped, by default after 10,000 ms.
    raw->timeout->start(limits_.messageTimeout);
    connections_.push_back(std::move(connection));
}

void HandOverListener::pause(int error) {
    if (!failing_) {
        failing_ = true;
        logger_->error("Übergaben pausieren: accept: " + errnoText(error) +
                       "; neuer Versuch alle " +
                       std::to_string(limits_.retryAfterExhaustion.count()) + " ms");
    }
    // Keeps the listener unwatched even if a drop calls updateAccepting meanwhile. The retry calls
    // acceptPending directly, which either resumes watching or pauses again without a second log
    // line.
    paused_ = true;
    QTimer::singleShot(limits_.retryAfterExhaustion, this, [this] {
        paused_ = false;
        acceptPending();
    });
}

void HandOverListener::updateAccepting() {
    const bool full = connections_.size() >= static_cast<std::size_t>(limits_.maxConnections);
    // The listener stays readable while connections wait, so watching it when full or paused would
    // fire the notifier continuously.
    acceptNotifier_->setEnabled(!paused_ && !full);
    // Said once until every connection has gone, however often a flood refills the room.
    if (full && !saidFull_) {
        saidFull_ = true;
        logger_->error("Übergaben: " + std::to_string(connections_.size()) +
                       " Verbindungen offen, weitere warten");
    } else if (connections_.empty()) {
        saidFull_ = false;
    }
}

void HandOverListener::read(Connection* connection) {
    char buffer[16 * 1024];
    while (true) {
        const ssize_t n = ::read(connection->fd, buffer, sizeof(buffer));
        if (n > 0) {
            // Checked before appending: with the default limit, exactly 65,536 bytes pass and one
            // more drops the connection, discarding everything gathered.
            if (connection->data.size() + n > limits_.maxMessageBytes) {
                logger_->error("Übergabe verworfen: länger als " +
                               std::to_string(limits_.maxMessageBytes) + " Bytes");
                drop(connection);
                return;
            }
            connection->data.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return;
        }
        // The end of the message, or a sender that went away midway, which sent nothing whole.
        const QByteArray message = n == 0 ? std::move(connection->data) : QByteArray();
        // Frees the connection, which is why the data was moved out first. Receivers of the signal
        // already find its place vacant.
        drop(connection);
        if (!message.isEmpty()) {
            emit messageReceived(message);
        }
        return;
    }
}

void HandOverListener::drop(Connection* connection) {
    connection->notifier->setEnabled(false);
    connection->notifier->deleteLater();
    connection->timeout->stop();
    connection->timeout->deleteLater();
    ::close(connection->fd);
    // Destroys the Connection, so callers must not use the pointer afterwards. Room is recomputed
    // only after the removal: going from 8 to 7 of 8 resumes accepting unless paused.
    std::erase_if(connections_,
                  [connection](const auto& held) { return held.get() == connection; });
    updateAccepting();
}

}  // namespace quorvel
