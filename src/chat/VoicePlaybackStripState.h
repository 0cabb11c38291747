#pragma once

#include "chat/VoicePlaybackController.h"
#include "chat/VoiceStripMetrics.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

// What a voice-message strip shows and does, apart from where things go: its own
// VoicePlaybackController, the finger's position while the waveform is dragged, the time and speed
// texts, and the order of its actions. The QML strip (VoicePlaybackStrip) only lays this out and
// forwards presses and touches, with positions in the waveform area's own coordinates.
class VoicePlaybackStripState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString sourceKey READ sourceKey WRITE setSourceKey NOTIFY sourceKeyChanged)
    Q_PROPERTY(QByteArray audioData READ audioData WRITE setAudioData NOTIFY audioDataChanged)
    // The announced length in seconds; null or undefined when none was announced.
    Q_PROPERTY(QVariant duration READ durationValue WRITE setDurationValue NOTIFY durationChanged)
    Q_PROPERTY(bool compact READ isCompact WRITE setCompact NOTIFY compactChanged)
    Q_PROPERTY(VoiceStripMetrics metrics READ metrics NOTIFY compactChanged)
    Q_PROPERTY(VoicePlaybackController *player READ player CONSTANT)

    Q_PROPERTY(bool scrubbing READ isScrubbing NOTIFY displayChanged)
    Q_PROPERTY(double totalLength READ totalLength NOTIFY displayChanged)
    Q_PROPERTY(double displayedProgress READ displayedProgress NOTIFY displayChanged)
    Q_PROPERTY(double displayedTime READ displayedTime NOTIFY displayChanged)
    Q_PROPERTY(QString timeText READ timeText NOTIFY displayChanged)
    Q_PROPERTY(QString speedText READ speedText NOTIFY displayChanged)
    Q_PROPERTY(QString playSymbol READ playSymbol NOTIFY displayChanged)

public:
    explicit VoicePlaybackStripState(QObject *parent = nullptr);
    explicit VoicePlaybackStripState(VoicePlayerFactory factory, QObject *parent = nullptr);

    const QString &sourceKey() const { return m_sourceKey; }
    // A new key loads its audio on the next turn, once the audio and length bound with it
    // have arrived too; before the strip was first shown it only stores.
    void setSourceKey(const QString &key);
    const QByteArray &audioData() const { return m_audioData; }
    void setAudioData(const QByteArray &data);
    const std::optional<double> &duration() const { return m_duration; }
    void setDuration(std::optional<double> seconds);
    bool isCompact() const { return m_compact; }
    void setCompact(bool compact);
    VoiceStripMetrics metrics() const;
    VoicePlaybackController *player() { return &m_player; }

    bool isScrubbing() const { return m_scrubProgress.has_value(); }
    // The announced length when it is one (above 0.05 s), else the player's.
    double totalLength() const;
    double displayedProgress() const;
    double displayedTime() const;
    QString timeText() const;
    QString speedText() const { return m_player.speedText(); }
    QString playSymbol() const;

    // The strip came on screen: loads its audio (the same key again keeps the position).
    Q_INVOKABLE void shown();
    // The chip and the play button act on the next turn of the main thread.
    Q_INVOKABLE void pressSpeedChip();
    Q_INVOKABLE void pressPlayButton();
    // A drag on the waveform area, which is `width` wide: while it moves, bars, knob and time follow
    // the finger and the player keeps its place; at its end the player seeks there (next turn).
    Q_INVOKABLE void scrub(double x, double width);
    Q_INVOKABLE void endScrub(double x, double width);
    // The drag was taken away (by a view above, say): nothing is sought.
    Q_INVOKABLE void cancelScrub();
    // A tap on the waveform area seeks there (next turn).
    Q_INVOKABLE void tap(double x, double width);

signals:
    void sourceKeyChanged();
    void audioDataChanged();
    void durationChanged();
    void compactChanged();
    void displayChanged();

private:
    QVariant durationValue() const;
    void setDurationValue(const QVariant &value);
    void setScrubProgress(std::optional<double> progress);
    void seekOnNextTurn(double fraction);
    void load();

    VoicePlaybackController m_player;
    QString m_sourceKey;
    QByteArray m_audioData;
    std::optional<double> m_duration;
    bool m_compact = true;
    bool m_shown = false;
    bool m_loadPending = false;
    std::optional<double> m_scrubProgress;
};
