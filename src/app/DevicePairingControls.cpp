/*
 * Keeps the process-wide pointer behind appInstance() and setAppInstance() without owning the
 * object.
 */
#include "app/DevicePairingControls.h"

#include <QPointer>

namespace {

QPointer<DevicePairingControls> &instance()
{
    // QPointer reads null once the object is destroyed, so the destructor need not clear it.
    static QPointer<DevicePairingControls> controls;
    return controls;
}

} // namespace

DevicePairingControls::~DevicePairingControls() = default;

DevicePairingControls *DevicePairingControls::appInstance()
{
    return instance();
}

void DevicePairingControls::setAppInstance(DevicePairingControls *controls)
{
    instance() = controls;
}
