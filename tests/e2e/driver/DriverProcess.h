#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

#include <functional>
#include <optional>

// A headless driver in a process of its own (k9_e2e_driver --serve, see RoomsService), so that a
// test can kill it and start it again on the same folders. Lines it writes become events; the
// waits run the caller's event loop.
class DriverProcess
{
public:
    // `program` is the driver's binary; the client's files go under `home`, its log to `logFile`.
    DriverProcess(QString program, QString home, QString logFile);
    ~DriverProcess();
    DriverProcess(const DriverProcess &) = delete;
    DriverProcess &operator=(const DriverProcess &) = delete;

    bool start();
    // SIGKILL: nothing of the client gets to run any more.
    void kill();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    void command(const QJsonObject &command);
    // The first event from index `from` on for which `matches` holds, waiting up to `timeoutMs`.
    std::optional<QJsonObject> waitForEvent(const std::function<bool(const QJsonObject &)> &matches, int timeoutMs,
                                            qsizetype from = 0);
    // A fresh report (RoomsClient::report) of `roomId`; empty when none came in `timeoutMs`.
    QJsonObject report(const QString &roomId, int timeoutMs);
    // Reports until `holds` is true of one (returned) or `timeoutMs` has passed (the last one).
    QJsonObject reportUntil(const QString &roomId, const std::function<bool(const QJsonObject &)> &holds,
                            int timeoutMs);
    const QList<QJsonObject> &events() const { return m_events; }
    // The connection states it reported, in order, from event index `from` on.
    QStringList connectionStates(qsizetype from = 0) const;

private:
    void readOutput();

    QString m_program;
    QString m_home;
    QString m_logFile;
    QProcess m_process;
    QByteArray m_pending;
    QList<QJsonObject> m_events;
    int m_seq = 0;
};
