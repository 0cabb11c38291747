#pragma once

#include "chat/VoicePlaybackRate.h"
#include "chat/VoicePlayer.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

// Plays the audio of one voice message: loads it from the message's bytes, plays, pauses, seeks
// and changes speed, and publishes the playing flag, the position and the length for its strip.
// Every strip has a controller of its own, so several voice notes may play at once.
//
// While playing, the position shown follows the clock times the speed from the last position the
// player reported (or the start, seek or pause it played from), refreshed every 33 ms and never past
// the length; each position the player reports puts it right again. Players do not always report
// (Qt 6.4's GStreamer backend says nothing during a first play), so the clock keeps the strip
// moving. When the player stops by itself within 0.05 s of its end the position shows the whole
// length. A player that cannot be made from
// the bytes is reported (non-fatal, "VoiceNotes.player.init") when the platform says so, which may
// be after the load; the controller then has no player and shows the announced length. Main thread
// only.
class VoicePlaybackController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A voice-message strip makes its own controller.")

    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(double currentTime READ currentTime NOTIFY currentTimeChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString speedText READ speedText NOTIFY rateChanged)

public:
    static constexpr int progressIntervalMs = 33;
    // A hint or a length this short is no length.
    static constexpr double minimumHintedLength = 0.05;
    // A player that stops this close to its end has played to the end.
    static constexpr double endTolerance = 0.05;

    // Milliseconds on a clock that only moves forward.
    using Clock = std::function<qint64()>;

    // Plays through the system's default audio output.
    explicit VoicePlaybackController(QObject *parent = nullptr);
    explicit VoicePlaybackController(VoicePlayerFactory factory, QObject *parent = nullptr);
    ~VoicePlaybackController() override;

    // Prepares the player for the source `key` (the same key again changes nothing, so a strip
    // shown again keeps its position). The announced length `durationHint` wins over the player's
    // own when it is above 0.05 s. Never fails.
    void load(const QString &key, const QByteArray &data, std::optional<double> durationHint);

    Q_INVOKABLE void togglePlayPause();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void stop();
    // Moves to `progress` (clamped to 0…1) of the length.
    Q_INVOKABLE void seek(double progress);
    Q_INVOKABLE void cycleRate();

    bool isPlaying() const { return m_isPlaying; }
    double currentTime() const { return m_currentTime; }
    double duration() const { return m_duration; }
    // currentTime over duration, within 0…1; 0 without a length.
    double progress() const;
    VoicePlaybackRate rate() const { return m_rate; }
    // Applied to the player at once, also when `rate` is the speed already set.
    void setRate(VoicePlaybackRate rate);
    QString speedText() const { return ::speedText(m_rate); }

    bool hasPlayer() const { return m_player != nullptr; }
    // Tests: the clock the position follows while playing.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    const std::optional<QString> &sourceKey() const { return m_sourceKey; }

signals:
    void isPlayingChanged();
    void currentTimeChanged();
    void durationChanged();
    void progressChanged();
    void rateChanged();

private:
    void playerFailed(VoicePlayer *player, const QString &description);
    void playerLengthChanged(VoicePlayer *player);
    void playerPositionReported(VoicePlayer *player);
    // Follows the clock from `seconds` from now on.
    void followFrom(double seconds);
    // Where playback is by the clock: the position followed from, plus the time since times the
    // speed, within the length.
    double followedPosition() const;
    // The length to show: the hint when it is one, else the player's own, else 0.
    double shownLength() const;
    void startProgressTask();
    void cancelProgressTask();
    void progressTick();

    void setPlaying(bool playing);
    void setCurrentTime(double seconds);
    void setDuration(double seconds);

    VoicePlayerFactory m_factory;
    std::unique_ptr<VoicePlayer> m_player;
    QTimer m_progressTask;
    std::optional<QString> m_sourceKey;
    std::optional<double> m_durationHint;
    bool m_isPlaying = false;
    double m_currentTime = 0;
    double m_duration = 0;
    VoicePlaybackRate m_rate = VoicePlaybackRate::one;
    Clock m_clock;
    double m_followedFrom = 0;
    qint64 m_followedSince = 0;
};
