#pragma once

#include <QtGlobal>

#include <functional>

// The system's default audio input, captured by the media module (Qt Multimedia) as mono 32-bit
// float samples. Main thread only. Its functions are all in this header: the module implements it
// without linking our libraries.
class MicrophoneInput
{
public:
    // Receives the samples captured since the last call, in order.
    using Sink = std::function<void(const float *samples, qsizetype count)>;

    virtual ~MicrophoneInput() = default;

    // Whether the system has an audio input.
    virtual bool hasInput() const = 0;
    // Starts capturing into `sink`; the rate of the samples it will deliver, or 0 when the input
    // refused to start. Samples reach the sink only from later turns of the event loop.
    virtual int start(Sink sink) = 0;
    // Stops capturing, first handing the sink what the input still held. Harmless when stopped.
    virtual void stop() = 0;
};
