#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;

// The signals that ask a desktop application to end (SIGTERM at log-out or from `kill`, SIGINT
// from a terminal, SIGHUP when its terminal goes away), turned into a Qt signal on the main
// thread. A signal handler may do almost nothing, so the handler only writes the signal's number
// into a pipe whose other end the event loop watches; whatever the application does about it then
// runs as ordinary code. A second such signal, once the first has arrived, ends the process at
// once the system's way, so an ending that hangs can still be ended. One instance per process.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    // SIGTERM, SIGINT and SIGHUP.
    static QList<int> handledSignals();

    explicit TerminationSignals(QObject *parent = nullptr);
    // Gives the signals back to the system's handling.
    ~TerminationSignals() override;

    // Whether the handlers are in place (false when the pipe could not be made).
    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};
