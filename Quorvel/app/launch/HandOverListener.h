#pragma once

#include <QByteArray>
#include <QObject>
#include <chrono>
#include <memory>
#include <vector>

#include "core/ports/AppLogging.h"

class QSocketNotifier;
class QTimer;

namespace quorvel {

/// Takes connections on a listening local socket and passes on each message that a
/// connection brings before it closes. Only processes of this user are heard. It holds at most
/// `maxConnections` at once (later ones wait in the socket's queue), drops a connection that
/// has not ended within `messageTimeout` or brings more than `maxMessageBytes`, and when the
/// process has no file descriptor left it pauses for `retryAfterExhaustion` and goes on by itself.
/// Every descriptor it takes is closed again. What it drops is logged, never what it received.
/// Thread contract: main thread only (needs the application object); never blocks.
class HandOverListener final : public QObject {
    Q_OBJECT

  public:
    struct Limits {
        int maxConnections = 8;
        std::chrono::milliseconds messageTimeout{10'000};
        std::chrono::milliseconds retryAfterExhaustion{1'000};
        qsizetype maxMessageBytes = 64 * 1024;
    };

    /// Takes over `listeningFd`, a non-blocking listening socket, and closes it at the end.
    HandOverListener(int listeningFd, std::shared_ptr<AppLogging> logger, Limits limits,
                     QObject* parent = nullptr);
    ~HandOverListener() override;

    std::size_t openConnections() const { return connections_.size(); }

  signals:
    /// The bytes of one connection, once it closed after sending them.
    void messageReceived(const QByteArray& message);

  private:
    struct Connection;

    void acceptPending();
    void take(int fd);
    void pause(int error);
    void updateAccepting();
    void read(Connection* connection);
    void drop(Connection* connection);

    int listeningFd_;
    std::shared_ptr<AppLogging> logger_;
    Limits limits_;
    std::unique_ptr<QSocketNotifier> acceptNotifier_;
    std::vector<std::unique_ptr<Connection>> connections_;
    /// Accepting waits for the retry after a failed accept.
    bool paused_ = false;
    /// An accept failed and none has succeeded since.
    bool failing_ = false;
    bool saidFull_ = false;
};

}  // namespace quorvel
