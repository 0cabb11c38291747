#pragma once

#include "chat/LaunchActionTarget.h"

class ChatViewController;
class VoiceRecordingController;

// The chat pane as the target of the launch actions it carries out: its composer, its error line
// and the recorder of its voice recording controller. Main thread only.
class ChatLaunchActionTarget : public LaunchActionTarget
{
public:
    ChatLaunchActionTarget(ChatViewController &view, VoiceRecordingController &voice);

    bool hasActiveRoom() const override;
    bool isRecording() const override;
    void focusComposer() override;
    QCoro::Task<std::optional<QString>> startRecording(QString source) override;
    void showError(const QString &message) override;

private:
    ChatViewController &m_view;
    VoiceRecordingController &m_voice;
};
