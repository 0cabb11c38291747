#include "platform/SingleInstanceGuard.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QLocalSocket>

namespace {

// Arguments travel as one length-prefixed QStringList; anything longer is not a launch.
constexpr qint64 maxMessageBytes = 64 * 1024;

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString &dataDirectory, QObject *parent)
    : QObject(parent)
    , m_lockPath(QDir::cleanPath(dataDirectory) + QStringLiteral("/kestrel9.lock"))
{
    const QByteArray digest = QCryptographicHash::hash(QDir::cleanPath(dataDirectory).toUtf8(), QCryptographicHash::Sha256);
    m_socketName = QStringLiteral("kestrel9-") + QString::fromLatin1(digest.toHex().left(24));
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

bool SingleInstanceGuard::tryBecomePrimary()
{
    AppPaths::ensurePrivateDirectory(QFileInfo(m_lockPath).path());
    auto lock = std::make_unique<QLockFile>(m_lockPath);
    // A lock left by a crashed process is recognised by its dead process id and taken over.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    m_lock = std::move(lock);
    // Holding the lock means no other instance listens: a socket file left behind is stale.
    QLocalServer::removeServer(m_socketName);
    // Still the one instance (the lock says so); only later launches can't hand their arguments over.
    if (!m_server.listen(m_socketName))
        AppLog::info(QStringLiteral("🔒 later launches cannot reach this instance: ") + m_server.errorString());
    return true;
}

bool SingleInstanceGuard::forwardToPrimary(const QStringList &arguments, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_socketName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray message;
    {
        QDataStream stream(&message, QIODevice::WriteOnly);
        stream << arguments;
    }
    QByteArray framed;
    {
        QDataStream stream(&framed, QIODevice::WriteOnly);
        stream << quint32(message.size());
    }
    framed += message;
    socket.write(framed);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

void SingleInstanceGuard::readFrom(QLocalSocket *socket)
{
    if (socket->bytesAvailable() < qint64(sizeof(quint32)))
        return;
    quint32 length = 0;
    {
        QDataStream stream(socket->peek(sizeof(quint32)));
        stream >> length;
    }
    if (length > maxMessageBytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(sizeof(quint32)) + length)
        return;
    socket->read(sizeof(quint32));
    QStringList arguments;
    QDataStream stream(socket->read(length));
    stream >> arguments;
    if (stream.status() == QDataStream::Ok)
        emit argumentsReceived(arguments);
    socket->disconnectFromServer();
}
