#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

#include <memory>

// Whether this application may use the camera, and the way to ask. The statuses keep the raw
// values the scanner logs: 0 not yet determined, 1 restricted, 2 denied, 3 authorised. Main thread.
class CameraAccess
{
public:
    enum class Status { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

    virtual ~CameraAccess() = default;

    virtual Status status() = 0;
    // Asks the person (where the desktop has a prompt) and gives the answer; only called while the
    // status is NotDetermined.
    virtual QCoro::Task<bool> requestAccess() = 0;
    // The page of the desktop's settings where camera access is granted; invalid when the desktop
    // has none.
    virtual QUrl settingsUrl() const = 0;

    // The process's camera access: the device's own (DeviceCameraAccess) unless a test installed another.
    static CameraAccess &current();
    // Replaces the process's camera access; null restores the device's.
    static void install(std::shared_ptr<CameraAccess> access);
};
