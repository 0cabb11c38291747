/*
 * Takes a recording from the start request to the sent note, as coroutines over m_recorder.
 * startRecording wraps beginRecording with logs, the error text and analytics; finishRecording
 * stops the recorder, passes the clip to the active room and deletes the clip's file.
 * m_activeRecordingSource, set when a start begins, labels the events and the send that follow.
 * The controller can be destroyed during a wait, so the coroutines hold a QPointer to it and check
 * that before they touch members again.
 */
#include "chat/VoiceRecordingController.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "rooms/ChatViewModel.h"
#include "rooms/OutgoingMessage.h"
#include "rooms/RoomViewModel.h"
#include "telemetry/AnalyticsEvent.h"
#include "telemetry/TelemetryManager.h"

#include <QCoro/QCoroTimer>

VoiceRecordingController::VoiceRecordingController(QObject *parent)
    : VoiceRecordingController(std::make_unique<VoiceNoteRecorder>(), Options{}, parent)
{
}

VoiceRecordingController::VoiceRecordingController(std::unique_ptr<VoiceNoteRecorder> recorder, Options options,
                                                   QObject *parent)
    : QObject(parent)
    , m_recorder(std::move(recorder))
    , m_options(options)
{
}

VoiceRecordingController::~VoiceRecordingController()
{
    // The handles stay empty until the first start or finish.
    if (m_startTask)
        m_startTask->cancel();
    if (m_finishTask)
        m_finishTask->cancel();
}

// Both tasks begin on the controller at once; the pane (and with it the controller) may go in the
// same turn as the click, and the destructor's cancellation keeps a task from beginning after it.
void VoiceRecordingController::startVoiceRecording()
{
    // The task captures a QPointer instead of a bare `this`, so if the controller is already gone
    // it ends without doing anything.
    m_startTask = TaskHandle::start("VoiceRecordingController.startVoiceRecording",
                                    [self = QPointer(this)](CancelToken) -> QCoro::Task<> {
                                        if (self)
                                            co_await self->startRecording(VoiceRecordingSource::inputBar);
                                    });
}

void VoiceRecordingController::finishVoiceRecording()
{
    m_finishTask = TaskHandle::start("VoiceRecordingController.finishVoiceRecording",
                                     [self = QPointer(this)](CancelToken) -> QCoro::Task<> {
                                         if (self)
                                             co_await self->finishRecording();
                                     });
}

void VoiceRecordingController::cancelVoiceRecording()
{
    // Only the recorder is told: the active source keeps its value until the next beginRecording
    // sets it.
    m_recorder->cancelRecording();
}

QCoro::Task<> VoiceRecordingController::startRecording(VoiceRecordingSource source)
{
    const bool fromLaunchAction = source == VoiceRecordingSource::launchAction;
    if (fromLaunchAction) {
        // Leaves before beginRecording, so a launch action during a running recording does not
        // empty the composer, take the focus or relabel that recording.
        if (m_recorder->isRecording())
            co_return;
        AppLog::info(QStringLiteral("🎯 ChatView.startVoiceRecordingFromLaunchAction begin"));
    }
    QPointer<VoiceRecordingController> self(this);
    QCoro::Task<std::optional<QString>> beginning = beginRecording(source);
    const std::optional<QString> failure = co_await std::move(beginning);
    // Comes before the failure is looked at: with the controller gone there is no error line to
    // fill and no member left to read.
    if (!self)
        co_return;

    const QString sourceWord = rawValue(m_activeRecordingSource);
    if (failure) {
        if (fromLaunchAction)
            AppLog::info(QStringLiteral("🎯 ChatView.startVoiceRecordingFromLaunchAction error=%1").arg(*failure));
        emit bannerErrorRequested(*failure);
        telemetry().track(AnalyticsEvent::VoiceRecordingFailed,
                          {{QStringLiteral("reason"), *failure}, {QStringLiteral("source"), sourceWord}});
        co_return;
    }
    if (fromLaunchAction) {
        AppLog::info(QStringLiteral("🎯 ChatView.startVoiceRecordingFromLaunchAction success"));
        telemetry().track(AnalyticsEvent::ActionButtonRecordingTriggered,
                          {{QStringLiteral("entry"), QStringLiteral("foreground_continue")}});
    }
    telemetry().track(AnalyticsEvent::VoiceRecordingStarted, {{QStringLiteral("source"), sourceWord}});
}

QCoro::Task<std::optional<QString>> VoiceRecordingController::beginRecording(VoiceRecordingSource source)
{
    const bool fromLaunchAction = source == VoiceRecordingSource::launchAction;
    // Set before the signals and the wait below, so whoever reacts to them already reads the new
    // source.
    setActiveRecordingSource(source);
    if (fromLaunchAction)
        emit composerClearRequested();
    emit inputFocusReleaseRequested();
    emit bannerErrorRequested(QString());

    QPointer<VoiceRecordingController> self(this);
    if (!fromLaunchAction) {
        // Suspends without blocking the main thread, 90 ms by default. The controller may be
        // destroyed in the meantime, hence the check before m_recorder is used.
        co_await QCoro::sleepFor(m_options.buttonPause);
        // A result is still owed to the caller; startRecording does not show this text, because
        // its own check of the controller fails too.
        if (!self)
            co_return AppError::cancelled().userMessage();
    }
    // Turns whatever the recorder throws into user-facing text, so callers handle a failure as a
    // plain value and need no catch of their own.
    try {
        QCoro::Task<> starting = m_recorder->startRecording();
        co_await std::move(starting);
    } catch (...) {
        co_return asAppError(std::current_exception()).userMessage();
    }
    co_return std::nullopt;
}

QCoro::Task<> VoiceRecordingController::finishRecording()
{
    QPointer<VoiceRecordingController> self(this);
    QCoro::Task<std::optional<RecordedVoiceClip>> stopping = m_recorder->stopRecording();
    const std::optional<RecordedVoiceClip> clip = co_await std::move(stopping);
    // Without a clip there is no file to remove and no finished event to record; the error line is
    // set only if the controller still exists.
    if (!clip) {
        if (self)
            emit bannerErrorRequested(recordingFailedText);
        co_return;
    }
    // The clip belongs to the coroutine and outlives the controller, so its file has to be removed
    // here even though the note is not sent.
    if (!self) {
        clip->deleteFile();
        co_return;
    }

    // Copied because the send and the event both need it, and the member goes back to inputBar
    // below.
    const VoiceRecordingSource source = m_activeRecordingSource;
    // Read now, after the stop: the note goes to whichever session is active at this moment.
    RoomViewModel *room = nullptr;
    // The view model is held by a QPointer and may be gone by now. A missing view model or a
    // missing active session both leave `room` null.
    if (m_chatViewModel && m_chatViewModel->activeRoomId())
        room = m_chatViewModel->roomViewModel(*m_chatViewModel->activeRoomId());
    if (room)
        room->sendVoiceNote(clip->data, clip->mimeType, clip->waveform, clip->duration, rawValue(source));
    else
        AppLog::info(QStringLiteral("✋ audio send blocked — no active session"));
    // Recorded whether or not a room took the note, since the recording itself did finish.
    telemetry().track(AnalyticsEvent::VoiceRecordingFinished,
                      {{QStringLiteral("source"), rawValue(source)},
                       {QStringLiteral("duration_bucket"), OutgoingMessage::durationBucket(clip->duration)}});
    // Back to the default, so "launch_action" does not linger once its recording is over.
    setActiveRecordingSource(VoiceRecordingSource::inputBar);
    // The room keeps its own copy of the bytes.
    clip->deleteFile();
}

void VoiceRecordingController::setChatViewModel(ChatViewModel *chatViewModel)
{
    if (m_chatViewModel == chatViewModel)
        return;
    m_chatViewModel = chatViewModel;
    emit chatViewModelChanged();
}

void VoiceRecordingController::setActiveRecordingSource(VoiceRecordingSource source)
{
    if (m_activeRecordingSource == source)
        return;
    m_activeRecordingSource = source;
    emit activeRecordingSourceChanged();
}

TelemetryManager &VoiceRecordingController::telemetry() const
{
    // Looked up again on each call, so without an own manager in the options, a chat view model
    // set later is used from the next event on.
    if (m_options.telemetry)
        return *m_options.telemetry;
    return m_chatViewModel ? m_chatViewModel->telemetry() : TelemetryManager::shared();
}
