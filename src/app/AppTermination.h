#pragma once

#include <QObject>

class TerminationSignals;

// How the application ends, and what a start clears away. A desktop's request to end (SIGTERM at
// log-out or from `kill`, SIGINT, SIGHUP) ends it through its event loop, as closing the window
// does, so every view, recorder and player is destroyed and takes its temporary files along (a
// recording in progress, the decrypted copy of a voice note being played). A start removes the
// short-lived files an earlier run on this data folder left behind when it was killed outright or
// crashed; another instance's, on another data folder, are never touched (RuntimeFolder).
class AppTermination : public QObject
{
    Q_OBJECT

public:
    // Made once this process is the one instance on its data folder, before any view exists.
    explicit AppTermination(QObject *parent = nullptr);
    // The last of the application's objects to go: what was logged while ending reaches the file.
    ~AppTermination() override;

private:
    TerminationSignals *m_signals = nullptr;
};
