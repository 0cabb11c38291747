#pragma once

#include <QString>

#include <functional>

// One voice note's playback from a file, by the media module (Qt Multimedia). Times are seconds.
// It starts paused at 0; decoding is asynchronous, so undecodable audio is reported later through
// `failed`, and the length is 0 until `lengthChanged`. Main thread only. Its functions are all in
// this header: the module implements it without linking our libraries.
class VoicePlayback
{
public:
    // Called on the main thread, never after the playback is destroyed.
    struct Events
    {
        // The audio could not be decoded; the playback plays nothing after this.
        std::function<void(const QString &description)> failed;
        std::function<void()> lengthChanged;
        // The backend said where it is playing; currentTime() gives that position.
        std::function<void()> positionReported;
    };

    // Where the sound goes.
    enum class Output { SystemDefault, Silent };

    virtual ~VoicePlayback() = default;

    // The speed factor from the next moment the backend can honour it, kept across pauses, stops
    // and the end of the audio.
    virtual void setRate(float rate) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    virtual double length() const = 0;
    virtual bool isPlaying() const = 0;
};
