#include "platform/DeviceCameraAccess.h"

#include "platform/CameraCapture.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

CameraAccess::Status DeviceCameraAccess::status()
{
    // The multimedia backend names a V4L2 camera by its device node.
    const QString id = QString::fromUtf8(CameraCapture::defaultCameraId());
    if (!id.startsWith(QLatin1String("/dev/")))
        return Status::Authorized;
    return statusOfDeviceNode(id);
}

QCoro::Task<bool> DeviceCameraAccess::requestAccess()
{
    co_return status() == Status::Authorized;
}

CameraAccess::Status DeviceCameraAccess::statusOfDeviceNode(const QString &path)
{
    // Opened without blocking and closed at once: only the permission is of interest here.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return Status::Authorized;
    }
    return errno == EACCES || errno == EPERM ? Status::Denied : Status::Authorized;
}
