#pragma once

#include <QObject>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "core/TestSeam.h"
#include "core/ports/AppLogging.h"

namespace quorvel {

class FileLock;
class HandOverListener;

/// Keeps one running app per user and runtime folder. The first start takes a lock file and
/// listens on a user-only local socket in the runtime folder; a later start hands its
/// arguments over and exits, talking only to a listener of its own user. While the holder of
/// the lock is alive but not listening yet (it is still starting), a later start waits for it.
/// Hand-overs that arrive before the app is ready are queued.
/// Thread contract: main thread only. `start` may run before the application object exists
/// and blocks up to its wait; taking hand-overs needs the application object; they arrive as
/// a signal.
class SingleInstance final : public QObject {
    Q_OBJECT

  public:
    enum class Role {
        primary,
        handedOver,
        /// The lock holder neither listened nor ended within the wait.
        failed,
        /// The socket's listener runs as another user: nothing was handed over.
        foreignListener,
        /// The hand-over is longer than `kMaxMessageBytes`: nothing was handed over.
        tooLarge,
        /// The runtime folder's lock or socket cannot be made.
        unavailable,
    };

    /// `runtimeDirectory` must be an absolute path private to the user. Without a logger the
    /// app's own one (the journal) is used.
    SingleInstance(QString runtimeDirectory, QString name,
                   std::shared_ptr<AppLogging> logger = nullptr, QObject* parent = nullptr);
    ~SingleInstance() override;

    /// Becomes the running instance, or hands `arguments` to the one already running, with
    /// this process's XDG_ACTIVATION_TOKEN. While the lock holder lives but does not listen,
    /// this waits up to `startWaitMs`; when the holder ends meanwhile, this start takes over.
    /// Takes hand-overs at once when the application object exists, else from `markReady`.
    Role start(const QStringList& arguments, int startWaitMs = kStartWaitMs);

    /// Takes hand-overs from now on (they are queued until `markReady`); needs the
    /// application object. Does nothing unless this is the running instance.
    void acceptHandOvers();
    /// From now on hand-overs are delivered at once; queued ones are delivered now.
    void markReady();
    /// Takes no more hand-overs; later starts wait until this instance has gone. Call it before
    /// the application object ends.
    void stopAcceptingHandOvers();

    QString socketPath() const;

    /// Hands `arguments` to the instance listening at `socketPath`, waiting at most
    /// `timeoutMs` for it to listen. Used also for an instance found through its store rather
    /// than through this runtime directory. `handedOver` when it went; `failed` when nobody
    /// took it in time; `foreignListener` and `tooLarge` as for `start`.
    Role handOverTo(const QString& socketPath, const QStringList& arguments, int timeoutMs);
    /// The largest hand-over taken; a longer one is refused by the sender and dropped by the
    /// receiver.
    static constexpr qint64 kMaxMessageBytes = 64 * 1024;
    /// How long a later start waits for a lock holder that is still starting: slow starts
    /// (at login, under load) take seconds, and a human gives up after about a minute.
    static constexpr int kStartWaitMs = 60'000;

  signals:
    /// The arguments of a later start (without the program name) and its activation token,
    /// empty when it had none (or one that was not plain printable text).
    void handedOver(const QStringList& arguments, const QString& activationToken);

  private:
    friend struct TestSeam<SingleInstance>;

    /// One try at handing `message` over: its outcome, or none when it is worth another try
    /// (after a short pause, taken here) before the deadline.
    std::optional<Role> tryHandOver(const QString& socketPath, const QByteArray& message,
                                    std::chrono::steady_clock::time_point deadline);
    bool listen();
    void receive(const QByteArray& message);
    void deliver(const QStringList& arguments, const QString& activationToken);

    QString directory_;
    QString name_;
    std::shared_ptr<AppLogging> logger_;
    std::unique_ptr<FileLock> lock_;
    int listeningFd_ = -1;
    std::unique_ptr<HandOverListener> listener_;
    bool ready_ = false;
    QList<std::pair<QStringList, QString>> pending_;
};

}  // namespace quorvel
