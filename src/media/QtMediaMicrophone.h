#pragma once

#include "platform/MediaEntries.h"

#include <QAudioFormat>
#include <QAudioSource>
#include <QByteArray>
#include <QObject>

#include <memory>

// The default audio input through QAudioSource. It asks the device for 24 kHz mono float samples,
// what a voice note is encoded at, and takes the device's preferred format when it offers no such
// thing; other formats are converted to floats here.
//
// It asks for buffers of about 50 ms, so samples arrive as the sound is made: left to itself,
// PulseAudio hands a recording stream about two seconds at a time, and the levels and the time of a
// recording would stand still, then jump.
class QtMediaMicrophone : public QObject, public MicrophoneInput
{
    Q_OBJECT

public:
    static constexpr int bufferMilliseconds = 50;

    explicit QtMediaMicrophone(MediaEntries::LogFunction log);
    ~QtMediaMicrophone() override;

    bool hasInput() const override;
    int start(Sink sink) override;
    void stop() override;

private:
    void readAvailable();
    void stateChanged(QAudio::State state);

    MediaEntries::LogFunction m_log;
    std::unique_ptr<QAudioSource> m_source;
    QIODevice *m_device = nullptr;
    QAudioFormat m_format;
    Sink m_sink;
    // The start of a frame the device delivered only in part.
    QByteArray m_partial;
};
