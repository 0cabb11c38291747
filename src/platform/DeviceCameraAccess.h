#pragma once

#include "platform/CameraAccess.h"

#include <QString>

// Camera access on Linux, which has no access prompt: a camera is refused only when its device
// node refuses this process (EACCES or EPERM, typically a user outside the "video" group), and is
// otherwise authorised, also when there is no camera at all (the camera view then waits for one).
// There is no settings page that changes a device node's permissions, so settingsUrl is invalid.
class DeviceCameraAccess : public CameraAccess
{
public:
    Status status() override;
    QCoro::Task<bool> requestAccess() override;
    QUrl settingsUrl() const override { return {}; }

    // The status for the camera whose device node is `path`: Denied when opening it for capture is
    // refused for want of permission, Authorized in every other case (a missing node included).
    static Status statusOfDeviceNode(const QString &path);
};
