/*
 * Lets one process hold a data folder and passes a later launch's arguments to it.
 * claimDataFolder() prepares the folder, takes a lock file and, with the lock held, opens a local
 * socket. A launch that finds the lock taken can call handOver(), which connects to the socket
 * path, computed the same way on both sides. Each message is a JSON object behind its length; the
 * holder goes from accept() to readFrom(), which answers and then emits argumentsReceived(). Both
 * ends check the other's uid before they read or write a message.
 */
#include "platform/SingleInstanceGuard.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/RuntimeFolder.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString argumentsKey = QStringLiteral("arguments");
const QString acceptedKey = QStringLiteral("accepted");
const QString reasonKey = QStringLiteral("reason");
constexpr qint64 headerBytes = 4;

// The body's length goes in front as four big-endian bytes, QDataStream's default:
// {"accepted":true} is 17 bytes long, so it follows 00 00 00 11.
QByteArray framed(const QJsonObject &object)
{
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray message;
    QDataStream stream(&message, QIODevice::WriteOnly);
    stream << quint32(body.size());
    return message + body;
}

// The length a message announces; none until its header has arrived.
std::optional<quint32> announcedLength(QLocalSocket &socket)
{
    if (socket.bytesAvailable() < headerBytes)
        return std::nullopt;
    quint32 length = 0;
    // Peeked, not read: the header stays in the socket, so a later call made when more bytes have
    // arrived can start over.
    QDataStream stream(socket.peek(headerBytes));
    stream >> length;
    return length;
}

// True when `path` is a folder owned by this user that nobody else may enter.
bool isOwnPrivateFolder(const QString &path)
{
    struct stat info {};
    // lstat looks at a symbolic link itself, so a link to a private folder fails S_ISDIR. For the
    // mode, 0700 & 077 is 0 and passes, while 0750 & 077 is 050 and does not.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// Where the socket goes: the user's runtime folder when it is theirs alone, else an owner-only
// folder under the data folder.
QString socketFolder(const QString &dataDirectory)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isOwnPrivateFolder(runtime))
        return QDir(runtime).filePath(QStringLiteral("kestrel9"));
    return QDir(dataDirectory).filePath(QStringLiteral("instance"));
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error)).toLower();
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString &dataDirectory, QObject *parent)
    : QObject(parent)
    , m_dataDirectory(QDir::cleanPath(dataDirectory))
    , m_lockPath(m_dataDirectory + QStringLiteral("/kestrel9.lock"))
{
    // The key is taken from the cleaned path, so /data/k/ and /data/k lead to the same socket.
    m_socketPath = QDir(socketFolder(m_dataDirectory))
                       .filePath(QStringLiteral("instance-") + RuntimeFolder::dataFolderKey(m_dataDirectory));
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket *socket = m_server.nextPendingConnection())
            accept(socket);
    });
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

// The uid comes from the kernel, not from anything the peer sends. None for an invalid descriptor
// or a failed query, which stranger() must be able to tell from a real uid.
std::optional<uid_t> SingleInstanceGuard::kernelPeerUid(qintptr socketDescriptor)
{
    ucred credentials {};
    socklen_t size = sizeof(credentials);
    if (socketDescriptor < 0 || ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

// Why the other end must not be talked to, or none when it runs as this user. An owner that cannot
// be determined counts as a stranger.
std::optional<QString> SingleInstanceGuard::stranger(const QLocalSocket &socket) const
{
    const std::optional<uid_t> uid = m_peerUid(socket.socketDescriptor());
    if (!uid)
        return QStringLiteral("its owner cannot be told");
    if (*uid != ::getuid())
        return QStringLiteral("it belongs to uid %1, not to this user (uid %2)").arg(*uid).arg(::getuid());
    return std::nullopt;
}

QString SingleInstanceGuard::prepareDataFolder() const
{
    if (AppPaths::ensurePrivateDirectory(m_dataDirectory))
        return {};
    // The nearest part of the path that exists says what is in the way.
    QString existing = m_dataDirectory;
    // Climbs until something exists: for /a/b/c with a file at /a, it passes /a/b and stops at /a,
    // which is then named as the obstacle. The second test ends the climb at the root, whose path
    // is itself.
    while (!QFileInfo::exists(existing) && QFileInfo(existing).path() != existing)
        existing = QFileInfo(existing).path();
    if (!QFileInfo(existing).isDir()) {
        return existing == m_dataDirectory ? QStringLiteral("a file is in its place")
                                           : QStringLiteral("%1 is a file, not a folder").arg(existing);
    }
    // ensurePrivateDirectory() gives no reason for its failure, so the folder is tried once more
    // for the errno.
    const int error = ::mkdir(QFile::encodeName(m_dataDirectory).constData(), 0700) == 0 ? 0 : errno;
    return QStringLiteral("it cannot be created: ") + errnoText(error);
}

SingleInstanceGuard::Claim SingleInstanceGuard::claimDataFolder()
{
    if (const QString problem = prepareDataFolder(); !problem.isEmpty())
        return {Claim::Outcome::Unusable, problem};
    auto lock = std::make_unique<QLockFile>(m_lockPath);
    // A lock left by a crashed process is recognised by its dead process id and taken over.
    lock->setStaleLockTime(0);
    // Cleared so that a value left by an earlier call is not taken for the lock's, and copied
    // right after the attempt, before other calls can change it. If it is still 0, the message
    // leaves the cause out.
    errno = 0;
    if (!lock->tryLock(0)) {
        const int error = errno;
        switch (lock->error()) {
        case QLockFile::LockFailedError:
            // The one failure that means another process holds the folder; the others make it
            // unusable.
            return {Claim::Outcome::AlreadyRunning, {}};
        case QLockFile::PermissionError:
            return {Claim::Outcome::Unusable, QStringLiteral("its lock file kestrel9.lock cannot be created: permission denied")};
        case QLockFile::UnknownError:
        case QLockFile::NoError:
            break;
        }
        return {Claim::Outcome::Unusable, QStringLiteral("its lock file kestrel9.lock cannot be created")
                                              + (error ? QStringLiteral(": ") + errnoText(error) : QString())};
    }
    // QLockFile unlocks when destroyed, so the member keeps the claim for as long as the guard
    // lives. It must be held before listen(), which deletes any socket file it finds.
    m_lock = std::move(lock);
    listen();
    return {Claim::Outcome::Primary, {}};
}

void SingleInstanceGuard::listen()
{
    const QString folder = QFileInfo(m_socketPath).path();
    // The result is not needed: the check below decides, whatever happened here.
    AppPaths::ensurePrivateDirectory(folder);
    // The folder is ours alone, or the socket is not put there.
    if (!isOwnPrivateFolder(folder)) {
        AppLog::info(QStringLiteral("🔒 later launches cannot reach this instance: ") + folder
                     + QStringLiteral(" is not a folder of this user's alone"));
        return;
    }
    // Holding the lock means no other instance listens: a socket file left behind is stale.
    QLocalServer::removeServer(m_socketPath);
    // Has to come before listen(), which creates the socket with these permissions.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    // Still the one instance (the lock says so); only later launches can't hand their arguments over.
    if (!m_server.listen(m_socketPath))
        AppLog::info(QStringLiteral("🔒 later launches cannot reach this instance: ") + m_server.errorString());
}

void SingleInstanceGuard::accept(QLocalSocket *socket)
{
    // The server owned the socket until here; now the guard does, until the disconnect deletes it.
    socket->setParent(this);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (const std::optional<QString> why = stranger(*socket)) {
        AppLog::info(QStringLiteral("🔒 refused a launch hand-over: ") + *why);
        socket->abort();
        socket->deleteLater();
        return;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    // Bytes that came before readyRead was connected may bring no further signal, so they are read
    // now.
    if (socket->bytesAvailable() > 0)
        readFrom(socket);
}

// Runs at every arrival of bytes and returns without consuming any until the whole message is
// there.
void SingleInstanceGuard::readFrom(QLocalSocket *socket)
{
    const std::optional<quint32> length = announcedLength(*socket);
    if (!length)
        return;
    const auto answer = [this, socket](const QJsonObject &reply) {
        // One answer per connection: bytes that still arrive no longer lead back here.
        // disconnectFromServer() lets the pending reply go out before it closes.
        QObject::disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
        socket->write(framed(reply));
        socket->disconnectFromServer();
    };
    // Tested before waiting for the body, because handOver() sends just the header of such a
    // message.
    if (*length > maxMessageBytes) {
        AppLog::info(QStringLiteral("🔒 refused a launch hand-over of %1 bytes (at most %2)").arg(*length).arg(maxMessageBytes));
        answer({{acceptedKey, false},
                {reasonKey, QStringLiteral("its arguments take %1 bytes, more than the %2 a launch may hand over")
                                .arg(*length)
                                .arg(maxMessageBytes)}});
        return;
    }
    if (socket->bytesAvailable() < headerBytes + qint64(*length))
        return;
    socket->read(headerBytes);
    const QJsonDocument document = QJsonDocument::fromJson(socket->read(*length));
    const QJsonValue list = document.object().value(argumentsKey);
    // Invalid JSON gives a null document, whose object is empty, so it ends here as well.
    if (!document.isObject() || !list.isArray()) {
        AppLog::info(QStringLiteral("🔒 refused an unreadable launch hand-over"));
        answer({{acceptedKey, false}, {reasonKey, QStringLiteral("the message was not understood")}});
        return;
    }
    QStringList arguments;
    // An element that is not a string becomes an empty argument, so the others keep their
    // positions.
    for (const QJsonValue &value : list.toArray())
        arguments.append(value.toString());
    answer({{acceptedKey, true}});
    emit argumentsReceived(arguments);
}

SingleInstanceGuard::HandOver SingleInstanceGuard::handOver(const QStringList &arguments, int timeoutMs) const
{
    const QString notAnswering = QStringLiteral("kestrel9 is already running but did not answer");
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return {false, notAnswering};
    if (const std::optional<QString> why = stranger(socket)) {
        socket.abort();
        return {false, QStringLiteral("refusing to hand over to the instance socket %1: %2").arg(m_socketPath, *why)};
    }

    // A message too long to be taken announces itself only: the instance refuses it (and logs that)
    // without waiting for bytes it would not read.
    QByteArray message = framed({{argumentsKey, QJsonArray::fromStringList(arguments)}});
    // The limit applies to the body alone, as in readFrom(). The remaining header still announces
    // the full length.
    if (message.size() - headerBytes > maxMessageBytes)
        message.truncate(headerBytes);
    socket.write(message);
    // The instance may refuse a message before it has all of it: its answer counts, not the write.
    const QDeadlineTimer deadline(timeoutMs * 2);
    // The deadline began after connecting: with a timeoutMs of 1000, connecting may take 1000 ms,
    // and writing and the reply together 2000 more.
    while (socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
        socket.waitForBytesWritten(int(deadline.remainingTime()));
    std::optional<quint32> length;
    while (!deadline.hasExpired()) {
        length = announcedLength(socket);
        if (length && socket.bytesAvailable() >= headerBytes + qint64(*length))
            break;
        // The instance closes the connection after its answer, so a closed socket may still hold
        // the reply; it ends the wait only when empty.
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        socket.waitForReadyRead(int(deadline.remainingTime()));
    }
    // A reply that is missing, incomplete or announced as longer than the limit counts as no
    // answer.
    if (!length || socket.bytesAvailable() < headerBytes + qint64(*length) || *length > maxMessageBytes)
        return {false, notAnswering};
    socket.read(headerBytes);
    // A reply that is not a JSON object reads as an empty one, so it counts as a refusal with no
    // reason given.
    const QJsonObject reply = QJsonDocument::fromJson(socket.read(*length)).object();
    if (reply.value(acceptedKey).toBool())
        return {true, {}};
    return {false, QStringLiteral("the running kestrel9 refused the hand-over: ")
                       + reply.value(reasonKey).toString(QStringLiteral("no reason given"))};
}
