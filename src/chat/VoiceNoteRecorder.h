#pragma once

#include "chat/PcmSource.h"
#include "chat/RecordedVoiceClip.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

class AacFileWriter;

// Records one voice note at a time from the microphone into an AAC-in-MPEG-4 file (24 kHz, mono,
// about 32 kbit/s), publishes a live 48-bar level display and the elapsed time while it records,
// and on stop hands the recording over as a RecordedVoiceClip. No limit on the length.
//
// The levels are measured from the captured samples themselves: every 50 ms the average power of
// the samples since the previous look, in dBFS, becomes a bar level (−60 dBFS and below 0.08,
// −30 dBFS 0.5, 0 dBFS 1), and all levels of the recording so far are brought to 48 bars. Looks
// before the first samples arrive add no level. The duration is the samples captured so far.
//
// The file is "voice-<UPPER-CASE UUID>.m4a" in an owner-only folder below the session's runtime
// folder (RuntimeFolder), created 0600. A start the microphone refuses fails at once and leaves
// the recorder idle; a recorder that goes away mid-recording removes its file. Main thread only.
class VoiceNoteRecorder : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The chat view's recording controller owns the recorder.")

    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    // Always 48 levels.
    Q_PROPERTY(QVariantList liveWaveform READ liveWaveformValues NOTIFY liveWaveformChanged)
    // Seconds recorded so far, refreshed on every meter tick.
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    // `duration` as formatRecordingTime writes it.
    Q_PROPERTY(QString durationText READ durationText NOTIFY durationChanged)

public:
    static inline const QString permissionDeniedText =
        QStringLiteral("Microphone access is required to record voice messages.");
    static inline const QString clipMimeType = QStringLiteral("audio/mp4");
    // The power a stretch of pure silence reads as.
    static constexpr double silencePower = -160.0;

    struct Options {
        std::chrono::milliseconds meterInterval{50};
        // Where recordings are written; the runtime folder's "voice-recordings" when empty.
        QString folder;
    };

    // Records from the system's default microphone.
    explicit VoiceNoteRecorder(QObject *parent = nullptr);
    explicit VoiceNoteRecorder(std::unique_ptr<PcmSource> source, QObject *parent = nullptr);
    VoiceNoteRecorder(std::unique_ptr<PcmSource> source, Options options, QObject *parent = nullptr);
    // Ends a recording that still runs and removes its file.
    ~VoiceNoteRecorder() override;

    // The folder recordings go to unless Options name another.
    static QString defaultFolder();

    // Asks for the microphone and starts a recording. Returns at once, asking nothing, while one
    // runs. Throws AppError: permissionDenied with permissionDeniedText without a microphone;
    // unexpected when the file cannot be made or the microphone refuses to start (both leave the
    // recorder idle and no file behind).
    QCoro::Task<> startRecording();
    // Ends the recording and gives its clip; nothing when none runs, nothing was captured or the
    // file cannot be read (its file is then removed). The recorder is idle again before the file
    // is read, so a new start may follow at once.
    QCoro::Task<std::optional<RecordedVoiceClip>> stopRecording();
    // Ends a recording at once and removes its file. Harmless when idle.
    void cancelRecording();
    QCoro::Task<bool> requestPermission();

    // The bar level of an average power in dBFS: within 0.08 and 1.
    static float meterLevel(double averagePower);
    // One look at the meter: what the timer runs every 50 ms while recording. Public so a test
    // can take exactly one.
    void meterTick();

    bool isRecording() const { return m_isRecording; }
    const QList<float> &liveWaveform() const { return m_liveWaveform; }
    QVariantList liveWaveformValues() const;
    double duration() const { return m_duration; }
    QString durationText() const;
    // The file of the running recording; empty when idle.
    const QString &currentFilePath() const { return m_currentFilePath; }

signals:
    void isRecordingChanged();
    void liveWaveformChanged();
    void durationChanged();

private:
    void receive(const float *samples, qsizetype count);
    // Back to idle; the file (if any) is left where it is.
    void resetToIdle();
    void setRecording(bool recording);
    void setLiveWaveform(const QList<float> &levels);
    void setDuration(double seconds);

    std::unique_ptr<PcmSource> m_source;
    Options m_options;
    QTimer m_meterTask;
    std::unique_ptr<AacFileWriter> m_writer;
    QString m_currentFilePath;
    QList<float> m_meterSamples;
    bool m_capturing = false;
    bool m_writeFailed = false;
    // The samples since the last meter tick, as a sum of squares, and the power last measured.
    double m_sumOfSquares = 0;
    qint64 m_samplesSinceTick = 0;
    double m_lastPower = silencePower;

    bool m_isRecording = false;
    QList<float> m_liveWaveform;
    double m_duration = 0;
};
