#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A PulseAudio server of this test process's own, listening on a socket in a private folder, with
// a silent output ("nullsink", the default output) and one input that stands in for a microphone:
// a sine tone, delivered as a microphone delivers sound ("microphone", the default input).
// Starting it points PULSE_SERVER of this process at it, so it must happen before QtMultimedia
// first looks for devices; nothing of the machine's own audio is used. The server is
// stopped by the destructor and dies with the test process if that is killed.
class PrivatePulseAudio
{
public:
    PrivatePulseAudio();
    ~PrivatePulseAudio();
    PrivatePulseAudio(const PrivatePulseAudio &) = delete;
    PrivatePulseAudio &operator=(const PrivatePulseAudio &) = delete;

    // Starts the server with the sine at `frequency` Hz and waits until it answers. False,
    // with failureReason(), when pulseaudio or pactl is missing or the server does not come up.
    bool start(int frequency = 440);
    // Runs pactl against this server; true when it succeeded.
    bool pactl(const QStringList &arguments) const;

    QString failureReason() const { return m_failure; }

private:
    bool fail(const QString &reason);

    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_failure;
};
