#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>
#include <optional>

namespace quorvel {

namespace {

/// A hand-over is a header line followed by the arguments as UTF-8, each ended by a NUL.
/// Plain framing on purpose: the bytes come from another process and are never trusted to
/// size anything.
constexpr char kMessageHeader[] = "orbenu-handover-1\n";

QByteArray encodeMessage(const QStringList& arguments) {
    QByteArray payload(kMessageHeader);
    for (const QString& argument : arguments) {
        payload.append(argument.toUtf8());
        payload.append('\0');
    }
    return payload;
}

std::optional<QStringList> decodeMessage(const QByteArray& payload) {
    if (!payload.startsWith(kMessageHeader)) {
        return std::nullopt;
    }
    QByteArray body = payload.mid(static_cast<qsizetype>(sizeof(kMessageHeader) - 1));
    if (!body.isEmpty() && !body.endsWith('\0')) {
        return std::nullopt;
    }
    QStringList arguments;
    if (body.isEmpty()) {
        return arguments;
    }
    body.chop(1);
    for (const QByteArray& part : body.split('\0')) {
        arguments.append(QString::fromUtf8(part));
    }
    return arguments;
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
    const QByteArray payload = encodeMessage(arguments);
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
                if (auto arguments = decodeMessage(incoming->data)) {
                    deliver(*arguments);
                }
            }
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0) {
            read();
        }
    }
}

void SingleInstance::deliver(const QStringList& arguments) {
    if (!ready_) {
        pending_.append(arguments);
        return;
    }
    emit handedOver(arguments);
}

void SingleInstance::markReady() {
    ready_ = true;
    const auto pending = std::exchange(pending_, {});
    for (const auto& arguments : pending) {
        emit handedOver(arguments);
    }
}

}  // namespace quorvel
