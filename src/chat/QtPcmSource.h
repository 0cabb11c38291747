#pragma once

#include "chat/PcmSource.h"
#include "platform/MicrophoneInput.h"

#include <memory>

// A PcmSource over Qt Multimedia's capture of the system's default input device, in the media module
// (MediaModule), opened at the first use. Without the module there is no microphone (said in the log).
class QtPcmSource : public PcmSource
{
public:
    QtPcmSource();
    ~QtPcmSource() override;

    QCoro::Task<bool> requestPermission() override;
    int start(Sink sink) override;
    void stop() override;

private:
    // The module's input, made at the first use; null while the module cannot be opened.
    MicrophoneInput *input();

    std::unique_ptr<MicrophoneInput> m_input;
};
