/*
 * Keeps the process's camera access in one shared pointer that is never null; a reference from
 * current() should not be kept across install().
 */
#include "platform/CameraAccess.h"

#include "platform/DeviceCameraAccess.h"

namespace {

std::shared_ptr<CameraAccess> &installed()
{
    static std::shared_ptr<CameraAccess> access = std::make_shared<DeviceCameraAccess>();
    return access;
}

} // namespace

CameraAccess &CameraAccess::current()
{
    return *installed();
}

void CameraAccess::install(std::shared_ptr<CameraAccess> access)
{
    installed() = access ? std::move(access) : std::make_shared<DeviceCameraAccess>();
}
