#pragma once

#include "onboarding/OnboardingClock.h"
#include "onboarding/QRRepeatWindow.h"
#include "platform/CameraCapture.h"
#include "platform/QRFrameDecoder.h"
#include "platform/QRFrameWorker.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

// What the QR camera view does: while `active`, the default camera delivers into `videoSink` (the
// preview's), every frame of the sink is offered to the QR frame worker, and each QR text the worker
// finds is reported through `codeScanned` unless the repeat window holds it back. Without a camera
// the view stays empty and tries again at every layout with a size, and whenever the system's list
// of cameras changes. Turning `active` off (the scanner closed or hidden) releases the camera and
// ends the frame thread at once, not when the view is finally destroyed. Main thread.
class QRCameraModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // A QVideoSink; QObject so the module needs no multimedia QML types.
    Q_PROPERTY(QObject *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)

public:
    explicit QRCameraModel(QObject *parent = nullptr);
    ~QRCameraModel() override;

    QObject *videoSink() const { return m_sink; }
    void setVideoSink(QObject *sink);
    bool isActive() const { return m_active; }
    // On: the camera is configured (logged) and the frame thread starts. Off: both stop.
    void setActive(bool active);

    // The view's size changed: with a size, an unconfigured camera is configured again and a
    // stopped one started.
    Q_INVOKABLE void layout(qreal width, qreal height);

    // For tests, before the view turns active: the decoder, the clock of the repeat window and
    // where the default camera is looked up.
    void setDecoder(std::shared_ptr<QRFrameDecoder> decoder);
    void setClock(OnboardingClock clock) { m_repeatWindow.setClock(std::move(clock)); }
    void setDeviceLookup(CameraCapture::DeviceLookup lookup) { m_capture.setDeviceLookup(std::move(lookup)); }
    const QRFrameWorker &frameWorker() const { return *m_worker; }
    const CameraCapture &capture() const { return m_capture; }

signals:
    void videoSinkChanged();
    void activeChanged();
    // A QR text as read, once per repeat window.
    void codeScanned(const QString &payload);

private:
    void makeWorker(std::shared_ptr<QRFrameDecoder> decoder);
    void configureIfNeeded();
    void deliver(const QString &payload);

    // A QVideoSink.
    QPointer<QObject> m_sink;
    QMetaObject::Connection m_frames;
    QMetaObject::Connection m_sinkGone;
    CameraCapture m_capture;
    std::unique_ptr<QRFrameWorker> m_worker;
    QRRepeatWindow m_repeatWindow;
    bool m_active = false;
};
