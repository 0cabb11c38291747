#pragma once

#include "platform/VoicePlayback.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QObject>

#include <optional>

// A voice note's playback through QMediaPlayer.
//
// Under Qt 6.4 every speed change of the GStreamer backend is a seek, and a speed set before the
// media is loaded is reported as applied but never reaches the pipeline (setting the same value
// again then does nothing). So QMediaPlayer gets neither a speed nor a play before the media has
// loaded: the speed is applied when it has loaded and again before every start, while the pipeline
// is paused, and a play asked for earlier starts once it has loaded.
class QtMediaVoicePlayback : public QObject, public VoicePlayback
{
    Q_OBJECT

public:
    QtMediaVoicePlayback(const QString &path, Output output, Events events);
    ~QtMediaVoicePlayback() override;

    void setRate(float rate) override;
    void play() override;
    void pause() override;
    void stop() override;
    double currentTime() const override;
    void setCurrentTime(double seconds) override;
    double length() const override;
    bool isPlaying() const override;

private:
    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void errorOccurred(QMediaPlayer::Error error, const QString &description);
    void applyRate();

    Events m_events;
    // Declared before the player, so the player is destroyed first.
    QAudioOutput m_output;
    QMediaPlayer m_player;
    float m_rate = 1.0f;
    bool m_loaded = false;
    bool m_broken = false;
    // Asked for before the media had loaded.
    bool m_playWhenLoaded = false;
    std::optional<qint64> m_pendingPosition;
};
