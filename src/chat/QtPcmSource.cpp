/*
 * Forwards capture calls to a microphone object that input() creates on demand from the media
 * module and this class owns.
 */
#include "chat/QtPcmSource.h"

#include "core/AppLog.h"
#include "platform/MediaModule.h"

QtPcmSource::QtPcmSource() = default;

QtPcmSource::~QtPcmSource() = default;

MicrophoneInput *QtPcmSource::input()
{
    if (!m_input) {
        QString error;
        // A failure leaves m_input null, so the next call tries the module again.
        if (const MediaEntries *media = MediaModule::entries(&error))
            m_input.reset(media->newMicrophoneInput(&AppLog::info));
        else
            AppLog::info(QStringLiteral("🎙️ microphone unavailable: ") + error);
    }
    return m_input.get();
}

QCoro::Task<bool> QtPcmSource::requestPermission()
{
    MicrophoneInput *microphone = input();
    co_return microphone && microphone->hasInput();
}

int QtPcmSource::start(Sink sink)
{
    MicrophoneInput *microphone = input();
    return microphone ? microphone->start(std::move(sink)) : 0;
}

void QtPcmSource::stop()
{
    // Reads the member instead of calling input(), so stopping never opens the module.
    if (m_input)
        m_input->stop();
}
