#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>
#include <optional>

namespace quorvel {

namespace {

/// A hand-over is a header line, the later start's activation token and then its arguments,
/// each as UTF-8 ended by a NUL. Plain framing on purpose: the bytes come from another process
/// and are never trusted to size anything. A message of the first version has no token.
constexpr char kMessageHeader[] = "orbenu-handover-2\n";
constexpr char kFirstMessageHeader[] = "orbenu-handover-1\n";

/// The longest activation token passed on; desktops' tokens are far shorter.
constexpr qsizetype kMaxTokenLength = 1024;

struct HandOver {
    QStringList arguments;
    QString activationToken;
};

QByteArray encodeMessage(const QStringList& arguments, const QString& activationToken) {
    QByteArray payload(kMessageHeader);
    payload.append(activationToken.toUtf8());
    payload.append('\0');
    for (const QString& argument : arguments) {
        payload.append(argument.toUtf8());
        payload.append('\0');
    }
    return payload;
}

/// A token goes into the environment and on to the compositor: only printable ASCII of a
/// sane length is kept.
QString acceptedToken(const QString& token) {
    if (token.size() > kMaxTokenLength) {
        return {};
    }
    for (const QChar c : token) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e) {
            return {};
        }
    }
    return token;
}

std::optional<HandOver> decodeMessage(const QByteArray& payload) {
    const bool withToken = payload.startsWith(kMessageHeader);
    if (!withToken && !payload.startsWith(kFirstMessageHeader)) {
        return std::nullopt;
    }
    static_assert(sizeof(kMessageHeader) == sizeof(kFirstMessageHeader));
    QByteArray body = payload.mid(static_cast<qsizetype>(sizeof(kMessageHeader) - 1));
    if (!body.isEmpty() && !body.endsWith('\0')) {
        return std::nullopt;
    }
    QList<QByteArray> parts;
    if (!body.isEmpty()) {
        body.chop(1);
        parts = body.split('\0');
    }
    HandOver handOver;
    if (withToken) {
        if (parts.isEmpty()) {
            return std::nullopt;
        }
        handOver.activationToken = acceptedToken(QString::fromUtf8(parts.takeFirst()));
    }
    for (const QByteArray& part : parts) {
        handOver.arguments.append(QString::fromUtf8(part));
    }
    return handOver;
}

}  // namespace

SingleInstance::SingleInstance(QString runtimeDirectory, QString name, QObject* parent)
    : QObject(parent), directory_(std::move(runtimeDirectory)), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
    if (server_) {
        server_->close();
    }
}

QString SingleInstance::socketPath() const {
    return QDir(directory_).filePath(name_ + QStringLiteral(".socket"));
}

SingleInstance::Role SingleInstance::start(const QStringList& arguments, int connectTimeoutMs) {
    QDir().mkpath(directory_);
    lock_ = std::make_unique<QLockFile>(QDir(directory_).filePath(name_ + QStringLiteral(".lock")));
    // Only a dead owner makes the lock stale, however long the app has been running.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        return listen() ? Role::primary : Role::failed;
    }
    lock_.reset();
    return handOverTo(socketPath(), arguments, connectTimeoutMs) ? Role::handedOver : Role::failed;
}

bool SingleInstance::listen() {
    // A socket file left by a crashed run would make listen() fail; we hold the lock, so it
    // cannot belong to a live instance.
    QLocalServer::removeServer(socketPath());
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath())) {
        server_.reset();
        return false;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

bool SingleInstance::handOverTo(const QString& socketPath, const QStringList& arguments,
                                int timeoutMs) {
    const QByteArray payload =
        encodeMessage(arguments, qEnvironmentVariable("XDG_ACTIVATION_TOKEN"));
    QDeadlineTimer deadline(timeoutMs);
    // The running instance may hold the lock but not listen yet: retry until the deadline.
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(
                static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)))) {
            socket.write(payload);
            socket.flush();
            while (socket.bytesToWrite() > 0 &&
                   socket.waitForBytesWritten(
                       static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)))) {
            }
            const bool sent = socket.bytesToWrite() == 0;
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState) {
                socket.waitForDisconnected(200);
            }
            return sent;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(50);
    }
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        struct Incoming {
            QByteArray data;
            bool tooLarge = false;
        };
        auto incoming = std::make_shared<Incoming>();
        auto read = [socket, incoming] {
            if (incoming->tooLarge) {
                return;
            }
            incoming->data.append(socket->readAll());
            if (incoming->data.size() > kMaxMessageBytes) {
                incoming->tooLarge = true;
                incoming->data.clear();
                socket->abort();
            }
        };
        connect(socket, &QLocalSocket::readyRead, socket, read);
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, incoming, read] {
            read();
            if (!incoming->tooLarge && !incoming->data.isEmpty()) {
                if (auto handOver = decodeMessage(incoming->data)) {
                    deliver(handOver->arguments, handOver->activationToken);
                }
            }
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0) {
            read();
        }
    }
}

void SingleInstance::deliver(const QStringList& arguments, const QString& activationToken) {
    if (!ready_) {
        pending_.append({arguments, activationToken});
        return;
    }
    emit handedOver(arguments, activationToken);
}

void SingleInstance::markReady() {
    ready_ = true;
    const auto pending = std::exchange(pending_, {});
    for (const auto& [arguments, activationToken] : pending) {
        emit handedOver(arguments, activationToken);
    }
}

}  // namespace quorvel
