#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// One platform player holding one voice note, as VoicePlaybackController drives it. Times are
// seconds. A player is made from the complete file bytes and starts paused at 0; the platform
// decodes asynchronously, so a player that cannot be made from its bytes says so later, through
// `failed`, and its length is 0 until `lengthChanged`. Main thread only.
class VoicePlayer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The speed factor from the next moment the platform can honour it, kept across pauses,
    // stops and the end of the audio.
    virtual void setRate(float rate) = 0;
    // Plays on from the current position.
    virtual void play() = 0;
    virtual void pause() = 0;
    // Stops where it is; the caller rewinds with setCurrentTime.
    virtual void stop() = 0;
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    virtual double length() const = 0;
    // True from play until pause, stop, the end of the audio or a failure.
    virtual bool isPlaying() const = 0;

signals:
    // The platform could not make a player from the bytes; the player plays nothing after this.
    void failed(const QString &description);
    void lengthChanged();
    // The platform said where it is playing; currentTime() gives that position. Under Qt 6.4's
    // GStreamer backend this does not happen during a first play, so a view cannot rely on it.
    void positionReported();
};

// Makes a player for the bytes of one voice note. May throw an AppError when no player can be
// made at all; a player whose bytes turn out undecodable reports it through `failed` instead.
using VoicePlayerFactory = std::function<std::unique_ptr<VoicePlayer>(const QByteArray &data)>;
