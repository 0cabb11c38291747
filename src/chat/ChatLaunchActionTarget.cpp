#include "chat/ChatLaunchActionTarget.h"

#include "chat/ChatViewController.h"
#include "chat/VoiceRecordingController.h"
#include "chat/VoiceRecordingSource.h"

ChatLaunchActionTarget::ChatLaunchActionTarget(ChatViewController &view, VoiceRecordingController &voice)
    : m_view(view), m_voice(voice)
{
}

bool ChatLaunchActionTarget::hasActiveRoom() const
{
    return m_view.activeRoom() != nullptr;
}

bool ChatLaunchActionTarget::isRecording() const
{
    return m_voice.recorder()->isRecording();
}

void ChatLaunchActionTarget::focusComposer()
{
    // Opening the composer from outside starts a fresh message: unsent text is discarded.
    m_view.setMessageText(QString());
    m_view.focusComposer();
}

QCoro::Task<std::optional<QString>> ChatLaunchActionTarget::startRecording(QString source)
{
    // The runner only ever names the launch action; anything else counts as one too, since it
    // did not come from the microphone button.
    const VoiceRecordingSource from = voiceRecordingSource(source).value_or(VoiceRecordingSource::launchAction);
    return m_voice.beginRecording(from);
}

void ChatLaunchActionTarget::showError(const QString &message)
{
    m_view.setBannerErrorMessage(message);
}
