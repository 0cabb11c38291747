#pragma once

#include "chat/VoicePlayer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaPlayer>
#include <QTemporaryFile>

#include <optional>

// A VoicePlayer over QtMultimedia. The voice note plays through `output`; a null device plays it
// silently at the normal pace.
//
// The bytes are played from an owner-only temporary file in an owner-only folder (the session's
// runtime folder, which is never written to disk, where there is one), removed with the player.
// Played from memory, GStreamer under Qt 6.4 ends playback at once after a speed change now and
// then; from a file it does not.
//
// Under Qt 6.4 every speed change of the GStreamer backend is a seek, and a speed set before the
// media is loaded is reported as applied but never reaches the pipeline (setting the same value
// again then does nothing). So QMediaPlayer gets neither a speed nor a play before the media has
// loaded: the speed is applied when it has loaded and again before every start, while the pipeline
// is paused, and a play asked for earlier starts once it has loaded.
class QtVoicePlayer : public VoicePlayer
{
    Q_OBJECT

public:
    explicit QtVoicePlayer(const QByteArray &data, const QAudioDevice &output, QObject *parent = nullptr);
    ~QtVoicePlayer() override;

    // Where the temporary files go; created owner-only when missing.
    static QString folder();

    // Players for the system's default audio output.
    static VoicePlayerFactory factory();
    // Players for `output` (a null device plays silently).
    static VoicePlayerFactory factory(const QAudioDevice &output);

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

    // Declared before the player, so the player is destroyed first.
    QTemporaryFile m_file;
    QAudioOutput m_output;
    QMediaPlayer m_player;
    float m_rate = 1.0f;
    bool m_loaded = false;
    bool m_broken = false;
    // Asked for before the media had loaded.
    bool m_playWhenLoaded = false;
    std::optional<qint64> m_pendingPosition;
};
