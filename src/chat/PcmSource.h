#pragma once

#include <QCoro/QCoroTask>

#include <functional>

// Where a voice recording's audio comes from: a microphone on the desktop, synthetic samples in
// tests (CI machines have no microphone). Samples are delivered as mono 32-bit floats (channel 0
// of the device), nominally -1…1, at the rate start() answers. Main thread only.
class PcmSource
{
public:
    // Receives the samples captured since the last call, in order.
    using Sink = std::function<void(const float *samples, qsizetype count)>;

    virtual ~PcmSource() = default;

    // Whether the microphone may be used. The desktop has no permission prompt: it is granted
    // when an input device exists.
    virtual QCoro::Task<bool> requestPermission() = 0;
    // Starts capturing into `sink`; answers the rate of the samples it will deliver, or 0 when
    // the platform refused to start. Samples reach the sink only from later turns of the event
    // loop, never inside start().
    virtual int start(Sink sink) = 0;
    // Stops capturing; samples the platform still held are handed to the sink first. Harmless
    // when not capturing.
    virtual void stop() = 0;
};
