#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>

// A camera frame as the grey picture QR detection reads, made when called: on the frame thread,
// since converting a frame costs as much as reading it.
using CameraFrame = std::function<QImage()>;

// One camera delivering into a video sink, in a capture session of the media module (Qt
// Multimedia). Main thread only. Its functions are all in this header: the module implements it
// without linking our libraries.
class CameraInput
{
public:
    // Called on the main thread, never after the input is destroyed.
    struct Events
    {
        // The system's list of cameras changed.
        std::function<void()> camerasChanged;
        // The open camera stopped with an error; the input is still open until release().
        std::function<void(const QString &description)> failed;
    };

    enum class Opening {
        // No camera has the id, or it cannot be used; nothing is left open.
        Unavailable,
        // The camera was found, but there is no sink to deliver into; nothing is left open.
        NoSink,
        // The camera is in the session, delivering into the sink once started.
        Opened,
    };

    virtual ~CameraInput() = default;

    // Opens the camera named `id` into `sink` (a QVideoSink), without starting it; `description`
    // receives the camera's name once it was found.
    virtual Opening open(const QByteArray &id, QObject *sink, QString *description) = 0;
    virtual bool isOpen() const = 0;
    // The backend opens the device without blocking this thread.
    virtual void start() = 0;
    virtual bool isActive() const = 0;
    // Stops the camera and empties the session; open() may run again afterwards.
    virtual void release() = 0;
};
