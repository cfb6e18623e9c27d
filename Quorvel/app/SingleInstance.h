#pragma once

#include <memory>
#include <utility>

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>

namespace quorvel {

/// Keeps one running app per user. The first start takes a lock file and listens on a local
/// socket with user-only access in the runtime directory; a later start connects, hands its
/// arguments over and exits. Messages that arrive before the app is ready are queued.
/// Main thread only; `start` may block up to its time limit; hand-overs arrive as a signal.
class SingleInstance final : public QObject {
    Q_OBJECT

  public:
    enum class Role { primary, handedOver, failed };

    /// `runtimeDirectory` must be an absolute path private to the user.
    SingleInstance(QString runtimeDirectory, QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    /// Becomes the running instance, or hands `arguments` to the one already running, with
    /// this process's XDG_ACTIVATION_TOKEN (the desktop's leave to raise a window).
    /// `connectTimeoutMs` bounds a hand-over, including a start race with the other process.
    Role start(const QStringList& arguments, int connectTimeoutMs = 3000);

    /// From now on hand-overs are delivered at once; queued ones are delivered now.
    void markReady();

    QString socketPath() const;

    /// Hands `arguments` to the instance listening at `socketPath`, waiting at most
    /// `timeoutMs` for it to listen. Used also for an instance found through its store rather
    /// than through this runtime directory.
    static bool handOverTo(const QString& socketPath, const QStringList& arguments, int timeoutMs);
    /// Hand-overs waiting for `markReady`.
    qsizetype pendingCount() const { return pending_.size(); }

    /// The largest hand-over accepted; anything longer is dropped.
    static constexpr qint64 kMaxMessageBytes = 64 * 1024;

  signals:
    /// The arguments of a later start (without the program name) and its activation token,
    /// empty when it had none (or one that was not plain printable text).
    void handedOver(const QStringList& arguments, const QString& activationToken);

  private:
    bool listen();
    void acceptConnections();
    void deliver(const QStringList& arguments, const QString& activationToken);

    QString directory_;
    QString name_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    bool ready_ = false;
    QList<std::pair<QStringList, QString>> pending_;
};

}  // namespace quorvel
