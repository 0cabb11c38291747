#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

class QLocalSocket;

// Keeps the application to one process per user data folder: two processes on one encryption
// store would corrupt it. The first launch holds a lock file in the data folder and listens on a
// local socket; a later launch hands its arguments (a pairing link, say) to the first and exits.
//
// The socket lives in the user's own runtime folder ($XDG_RUNTIME_DIR, which only its owner can
// enter), or in an owner-only folder under the data folder where there is none, and both ends ask
// the kernel who is at the other end (SO_PEERCRED): a process of another user is refused either
// way, so a pairing link never reaches anyone else.
//
// A hand-over is one message each way, each a 4-byte big-endian length and that many bytes of a
// JSON object: the launch sends {"arguments": [...]}, the instance answers {"accepted": true} or
// {"accepted": false, "reason": "..."}. Keys it does not know are ignored, so a later build can add
// some.
class SingleInstanceGuard : public QObject
{
    Q_OBJECT

public:
    // A hand-over message larger than this is refused (and logged by the running instance).
    static constexpr qint64 maxMessageBytes = 64 * 1024;

    struct Claim {
        enum class Outcome {
            Primary,        // this process is the one instance, and listens for later launches
            AlreadyRunning, // another process holds the lock
            Unusable,       // the data folder or its lock file cannot be used; see `reason`
        };
        Outcome outcome;
        QString reason;
    };

    struct HandOver {
        bool delivered = false;
        // Why not, in one line for the person who launched it.
        QString reason;
    };

    // The uid of the process at the other end of a connected local socket; none when it cannot be told.
    using PeerUid = std::function<std::optional<uid_t>(qintptr socketDescriptor)>;

    // `dataDirectory` holds the lock file; the socket's name is derived from it, so a test's
    // private data folder gets its own instance.
    explicit SingleInstanceGuard(const QString &dataDirectory, QObject *parent = nullptr);
    ~SingleInstanceGuard() override;

    // Takes the data folder for this process: Primary (then it listens for later launches),
    // AlreadyRunning only when another process truly holds the lock, Unusable with the reason when
    // the folder or its lock file cannot be made.
    Claim claimDataFolder();

    // From a later launch: hands `arguments` to the running instance and waits up to `timeoutMs`
    // for each step.
    HandOver handOver(const QStringList &arguments, int timeoutMs = 3000) const;

    QString dataDirectory() const { return m_dataDirectory; }
    QString socketPath() const { return m_socketPath; }

    // Replaces the kernel's answer (SO_PEERCRED) on both ends, so a test can play a stranger.
    void setPeerUidForTesting(PeerUid peerUid) { m_peerUid = std::move(peerUid); }
    // The kernel's answer for `socketDescriptor`.
    static std::optional<uid_t> kernelPeerUid(qintptr socketDescriptor);

signals:
    // On the primary, for every later launch, with that launch's arguments (the program name left out).
    void argumentsReceived(const QStringList &arguments);

private:
    // Why the data folder cannot be made; empty when it can.
    QString prepareDataFolder() const;
    void listen();
    void accept(QLocalSocket *socket);
    void readFrom(QLocalSocket *socket);
    // Why the process at the other end of `socket` may not be talked to; none when it is this user.
    std::optional<QString> stranger(const QLocalSocket &socket) const;

    QString m_dataDirectory;
    QString m_lockPath;
    QString m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    PeerUid m_peerUid = &SingleInstanceGuard::kernelPeerUid;
};
