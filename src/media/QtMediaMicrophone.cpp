/*
 * Records from the default audio input and passes float samples to the sink given to start(). That
 * call settles the format, opens the source and connects its device; from then on each readyRead
 * leads to readAvailable(), which cuts the bytes into whole frames. stop() drains what is left
 * before it tears the source down, and start() runs it first, so two recordings never overlap.
 */
#include "media/QtMediaMicrophone.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <vector>

QtMediaMicrophone::QtMediaMicrophone(MediaEntries::LogFunction log)
    : m_log(log)
{
}

QtMediaMicrophone::~QtMediaMicrophone()
{
    stop();
}

bool QtMediaMicrophone::hasInput() const
{
    return !QMediaDevices::defaultAudioInput().isNull();
}

int QtMediaMicrophone::start(Sink sink)
{
    stop();
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return 0;
    QAudioFormat format;
    format.setSampleRate(24000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(format))
        format = device.preferredFormat();
    if (!format.isValid() || format.bytesPerFrame() <= 0)
        return 0;

    m_source = std::make_unique<QAudioSource>(device, format);
    // bytesForDuration() counts in microseconds: 50 ms is 50,000, which at 24 kHz mono float makes
    // 1,200 frames or 4,800 bytes.
    m_source->setBufferSize(format.bytesForDuration(qint64(bufferMilliseconds) * 1000));
    m_device = m_source->start();
    if (!m_device || m_source->error() != QAudio::NoError || m_source->state() == QAudio::StoppedState) {
        m_source.reset();
        m_device = nullptr;
        return 0;
    }
    m_format = format;
    m_sink = std::move(sink);
    m_partial.clear();
    connect(m_device, &QIODevice::readyRead, this, &QtMediaMicrophone::readAvailable);
    connect(m_source.get(), &QAudioSource::stateChanged, this, &QtMediaMicrophone::stateChanged);
    // The rate actually in use, which differs from 24000 after a fallback to the preferred format;
    // 0 means that nothing was started.
    return format.sampleRate();
}

void QtMediaMicrophone::stop()
{
    if (!m_source)
        return;
    // Must come before the teardown, since it needs both the device and the sink to deliver the
    // last samples.
    readAvailable();
    m_source->disconnect(this);
    m_device->disconnect(this);
    m_source->stop();
    m_source.reset();
    m_device = nullptr;
    m_sink = nullptr;
    m_partial.clear();
}

void QtMediaMicrophone::readAvailable()
{
    if (!m_device || !m_sink)
        return;
    QByteArray bytes = m_partial + m_device->readAll();
    const int frameBytes = m_format.bytesPerFrame();
    const qsizetype frames = bytes.size() / frameBytes;
    // With 4-byte frames, 10 bytes give 2 frames, and the last 2 bytes wait for the next read.
    m_partial = bytes.mid(frames * frameBytes);
    if (frames == 0)
        return;
    std::vector<float> samples(size_t(frames), 0.0f);
    // Reads one sample at the start of each frame, so a multi-channel format yields its first
    // channel.
    for (qsizetype i = 0; i < frames; ++i)
        samples[size_t(i)] = m_format.normalizedSampleValue(bytes.constData() + i * frameBytes);
    m_sink(samples.data(), frames);
}

void QtMediaMicrophone::stateChanged(QAudio::State state)
{
    // A device that goes away mid-recording ends the audio there; the recording keeps what it has.
    if (state == QAudio::StoppedState && m_source && m_source->error() != QAudio::NoError)
        m_log(QStringLiteral("🎙️ microphone stopped delivering audio (error %1)").arg(int(m_source->error())));
}
