#pragma once

#include "chat/VoiceNoteRecorder.h"
#include "chat/VoiceRecordingSource.h"
#include "core/TaskHandle.h"
#include "rooms/ChatViewModel.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

class TelemetryManager;

// The chat view's voice recording: start (from the microphone button or a launch action), stop
// and send to the active session, cancel. It owns the chat view's recorder, whose `isRecording`,
// `liveWaveform` and `durationText` the recording bar shows.
//
// The error line, the composer's focus and its text belong to the chat view: this controller asks
// for changes through signals (bannerErrorRequested with "" clears the line). While a recording
// runs the chat view keeps the input bar, and with it the recording bar, on screen even without
// an active session, so a recording never runs unseen; a stop then sends nothing.
// Main thread only.
class VoiceRecordingController : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(VoiceNoteRecorder *recorder READ recorder CONSTANT)
    // The sessions a finished note goes to; the chat view hands in the application's.
    Q_PROPERTY(ChatViewModel *chatViewModel READ chatViewModel WRITE setChatViewModel NOTIFY chatViewModelChanged)
    // "input_bar" or "launch_action".
    Q_PROPERTY(QString activeRecordingSource READ activeRecordingSourceText NOTIFY activeRecordingSourceChanged)

public:
    static inline const QString recordingFailedText = QStringLiteral("Recording failed. Try again.");

    struct Options {
        // Analytics; the chat view model's (else the process's) TelemetryManager when none.
        TelemetryManager *telemetry = nullptr;
        // The pause before the microphone starts after the button was pressed, so the press
        // itself is not recorded.
        std::chrono::milliseconds buttonPause{90};
    };

    // Records from the system's default microphone.
    explicit VoiceRecordingController(QObject *parent = nullptr);
    VoiceRecordingController(std::unique_ptr<VoiceNoteRecorder> recorder, Options options, QObject *parent = nullptr);
    ~VoiceRecordingController() override;

    // The microphone button: starts a recording from the input bar in a task.
    Q_INVOKABLE void startVoiceRecording();
    // The stop button: stops and sends the note to the active session in a task.
    Q_INVOKABLE void finishVoiceRecording();
    // The cancel button: throws the recording away at once.
    Q_INVOKABLE void cancelVoiceRecording();

    // Starts a recording and finishes when the recorder has started or failed. From the input
    // bar it pauses first; from a launch action it does nothing while a recording runs, logs its
    // steps and records "action_button_recording_triggered" before "voice_recording_started".
    // A failure shows its text in the error line and records "voice_recording_failed"; it never
    // throws.
    QCoro::Task<> startRecording(VoiceRecordingSource source);
    // The start without its reporting, for a caller that logs and records itself (the launch
    // actions): marks `source` as the recording's, empties the composer (launch action only),
    // takes the keyboard focus from it and clears the error line, pauses (input bar only) and
    // waits for the recorder. Gives the failure's user-facing text, or none once the recorder
    // records. Records no analytics and shows no error.
    QCoro::Task<std::optional<QString>> beginRecording(VoiceRecordingSource source);
    // Stops the recording and hands the clip to the active session's room; the file is removed
    // afterwards. No clip: the error line reads recordingFailedText.
    QCoro::Task<> finishRecording();

    VoiceNoteRecorder *recorder() const { return m_recorder.get(); }
    ChatViewModel *chatViewModel() const { return m_chatViewModel; }
    void setChatViewModel(ChatViewModel *chatViewModel);
    VoiceRecordingSource activeRecordingSource() const { return m_activeRecordingSource; }
    QString activeRecordingSourceText() const { return rawValue(m_activeRecordingSource); }

signals:
    void chatViewModelChanged();
    void activeRecordingSourceChanged();
    // The error line is to show `message`; an empty text removes it.
    void bannerErrorRequested(const QString &message);
    // The composer is to give up the keyboard focus (a recording starts).
    void inputFocusReleaseRequested();
    // The composer's text is to be emptied (a launch action records).
    void composerClearRequested();

private:
    void setActiveRecordingSource(VoiceRecordingSource source);
    TelemetryManager &telemetry() const;

    std::unique_ptr<VoiceNoteRecorder> m_recorder;
    Options m_options;
    QPointer<ChatViewModel> m_chatViewModel;
    VoiceRecordingSource m_activeRecordingSource = VoiceRecordingSource::inputBar;
    std::optional<TaskHandle> m_startTask;
    std::optional<TaskHandle> m_finishTask;
};
