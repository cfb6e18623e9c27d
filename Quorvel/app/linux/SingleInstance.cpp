/*
 * Makes one process the running instance and passes the arguments of later starts to it. start()
 * tries the lock and, while another process holds it, the socket, round after round until one of
 * them settles the role. In the running instance a HandOverListener feeds receive() and deliver(),
 * and hand-overs wait in pending_ until markReady(). The listening descriptor stays in
 * listeningFd_ until the listener takes it over.
 */
#include "app/linux/SingleInstance.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/launch/HandOverListener.h"
#include "app/launch/HandOverMessage.h"
#include "platform/AppLogger.h"
#include "platform/FileLock.h"
#include "platform/UnixSocket.h"

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;

/// Connections that may wait in the socket's queue while the app is busy or at its limit.
constexpr int kBacklog = 64;
/// How often a waiting start looks again.
constexpr auto kRetryInterval = std::chrono::milliseconds(50);

// The token comes from this process's own environment, so it is the later start's token that
// travels with its arguments.
QByteArray messageFor(const QStringList& arguments) {
    return HandOver{.arguments = arguments,
                    .activationToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN")}
        .encode();
}

}  // namespace

SingleInstance::SingleInstance(QString runtimeDirectory, QString name,
                               std::shared_ptr<AppLogging> logger, QObject* parent)
    : QObject(parent),
      directory_(std::move(runtimeDirectory)),
      name_(std::move(name)),
      logger_(logger ? std::move(logger) : std::make_shared<AppLogger>()) {}

// A start that handed its arguments over never got the lock, so it leaves the running instance's
// socket and lock file alone.
SingleInstance::~SingleInstance() {
    stopAcceptingHandOvers();
    // The names are ours only while the lock is: the socket goes while it is still held, and
    // a start that takes the lock next makes its own.
    if (lock_ && lock_->isHeld()) {
        ::unlink(QFile::encodeName(socketPath()).constData());
        lock_->removeAndRelease();
    }
}

QString SingleInstance::socketPath() const {
    return QDir(directory_).filePath(name_ + QStringLiteral(".socket"));
}

SingleInstance::Role SingleInstance::start(const QStringList& arguments, int startWaitMs) {
    const std::string lockPath =
        QFile::encodeName(QDir(directory_).filePath(name_ + QStringLiteral(".lock"))).toStdString();
    try {
        lock_ = std::make_unique<FileLock>(lockPath, FileLock::Links::refuse);
    } catch (const std::system_error& error) {
        logger_->error(std::string("Instanzsperre nicht verfügbar: ") + error.what());
        return Role::unavailable;
    }
    const QByteArray message = messageFor(arguments);
    // One fixed point in time for all rounds, so that retries do not lengthen the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(startWaitMs);
    // A held lock means a live holder: while it does not listen yet it is still starting.
    // Should it end meanwhile, this start takes its place.
    while (true) {
        // The lock comes first in each round, so the socket is tried only while another process
        // holds the lock. The loop needs no end of its own: tryHandOver() returns a role once the
        // deadline has passed.
        switch (lock_->tryLock()) {
            case FileLock::Outcome::acquired:
                lock_->publish(std::to_string(::getpid()) + "\n");
                return listen() ? Role::primary : Role::unavailable;
            case FileLock::Outcome::unsupported:
                logger_->error("Instanzsperre " + lockPath +
                               ": das Dateisystem bietet keine Sperren");
                return Role::unavailable;
            case FileLock::Outcome::heldElsewhere:
                break;
        }
        if (const auto role = tryHandOver(socketPath(), message, deadline)) {
            return *role;
        }
    }
}

// Takes no lock, so unlike start() it cannot make this process the running instance; it ends with
// handedOver, foreignListener, tooLarge or failed.
SingleInstance::Role SingleInstance::handOverTo(const QString& socketPath,
                                                const QStringList& arguments, int timeoutMs) {
    const QByteArray message = messageFor(arguments);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (const auto role = tryHandOver(socketPath, message, deadline)) {
            return *role;
        }
    }
}

// A role ends the caller's loop, an empty result asks for another round. The deadline is checked
// only after the attempt, so even a wait of 0 ms makes one call to send.
std::optional<SingleInstance::Role> SingleInstance::tryHandOver(const QString& socketPath,
                                                                const QByteArray& message,
                                                                Clock::time_point deadline) {
    // Waiting would not make the message shorter, so this is settled before any connection. The
    // limit itself still passes: 65536 bytes go out, 65537 are refused.
    if (message.size() > kMaxMessageBytes) {
        logger_->error("Übergabe abgelehnt: " + std::to_string(message.size()) +
                       " Bytes, höchstens " + std::to_string(kMaxMessageBytes));
        return Role::tooLarge;
    }
    const auto result =
        unixsocket::send(QFile::encodeName(socketPath).toStdString(),
                         std::string_view(message.constData(), message.size()), deadline);
    switch (result.outcome) {
        case unixsocket::SendOutcome::sent:
            return Role::handedOver;
        case unixsocket::SendOutcome::foreignPeer:
            logger_->error("Übergabe nicht gesendet: " + socketPath.toStdString() +
                           " gehört Benutzerkennung " +
                           (result.peerUid ? std::to_string(*result.peerUid) : "(unbekannt)"));
            return Role::foreignListener;
        // These outcomes may pass, for instance while the holder is still starting, so they lead
        // to another try until the deadline.
        case unixsocket::SendOutcome::notListening:
        case unixsocket::SendOutcome::busy:
        case unixsocket::SendOutcome::timedOut:
        case unixsocket::SendOutcome::failed:
            break;
    }
    if (Clock::now() >= deadline) {
        return Role::failed;
    }
    // The pause is not cut to the time left: with 10 ms to go it still sleeps the full 50 ms, and
    // the caller then makes one last round.
    std::this_thread::sleep_for(kRetryInterval);
    return std::nullopt;
}

bool SingleInstance::listen() {
    const QString path = socketPath();
    listeningFd_ = unixsocket::listenAt(QFile::encodeName(path).toStdString(), kBacklog);
    if (listeningFd_ < 0) {
        logger_->error("Übergabe-Socket " + path.toStdString() +
                       " kann nicht angelegt werden: " + std::generic_category().message(errno));
        return false;
    }
    // start() may run before the application object exists. Connections then wait in the socket's
    // queue, up to the backlog, until acceptHandOvers() or markReady() is called.
    if (QCoreApplication::instance() != nullptr) {
        acceptHandOvers();
    }
    return true;
}

// Does nothing when a listener already exists or when there is no socket, so start(), the app and
// markReady() may each call it.
void SingleInstance::acceptHandOvers() {
    if (listener_ || listeningFd_ < 0) {
        return;
    }
    // The descriptor goes to the listener here; with listeningFd_ at -1, stopAcceptingHandOvers()
    // no longer closes it itself.
    listener_ = std::make_unique<HandOverListener>(
        std::exchange(listeningFd_, -1), logger_,
        HandOverListener::Limits{.maxConnections = 8,
                                 .messageTimeout = std::chrono::seconds(10),
                                 .retryAfterExhaustion = std::chrono::seconds(1),
                                 .maxMessageBytes = kMaxMessageBytes});
    connect(listener_.get(), &HandOverListener::messageReceived, this, &SingleInstance::receive);
}

// Leaves the lock and the socket's file in place for the destructor, so a later start still finds
// the lock held and goes on waiting.
void SingleInstance::stopAcceptingHandOvers() {
    listener_.reset();
    if (listeningFd_ >= 0) {
        ::close(std::exchange(listeningFd_, -1));
    }
}

void SingleInstance::receive(const QByteArray& message) {
    if (auto handOver = HandOver::decode(message)) {
        deliver(handOver->arguments, handOver->activationToken);
    } else {
        logger_->error("Übergabe verworfen: unbekanntes Format");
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
    acceptHandOvers();
    ready_ = true;
    // The queue is emptied before the first signal, so a slot that calls markReady() again cannot
    // deliver an entry twice or change the list being walked. As ready_ is already true, a
    // hand-over that arrives while a slot runs is delivered at once, ahead of the entries still
    // left here.
    const auto pending = std::exchange(pending_, {});
    for (const auto& [arguments, activationToken] : pending) {
        emit handedOver(arguments, activationToken);
    }
}

}  // namespace quorvel
