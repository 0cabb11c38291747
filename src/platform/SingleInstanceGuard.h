#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <memory>

// Keeps the application to one process per user data folder: two processes on one encryption
// store would corrupt it. The first launch holds a lock file in the data folder and listens on a
// local socket; a later launch hands its arguments (a pairing link, say) to the first and exits.
class SingleInstanceGuard : public QObject
{
    Q_OBJECT

public:
    // `dataDirectory` holds the lock file; the socket's name is derived from it, so a test's
    // private data folder gets its own instance.
    explicit SingleInstanceGuard(const QString &dataDirectory, QObject *parent = nullptr);
    ~SingleInstanceGuard() override;

    // True when this process now is the one instance (and listens for later launches).
    bool tryBecomePrimary();

    // From a later launch: hands `arguments` to the running instance. False when none answered.
    bool forwardToPrimary(const QStringList &arguments, int timeoutMs = 3000) const;

    QString socketName() const { return m_socketName; }

signals:
    // On the primary, for every later launch, with that launch's arguments (the program name left out).
    void argumentsReceived(const QStringList &arguments);

private:
    void readFrom(class QLocalSocket *socket);

    QString m_lockPath;
    QString m_socketName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};
