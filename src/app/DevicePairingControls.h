#pragma once

#include "session/DevicePairingState.h"

#include <QObject>

// What the add-device sheet reads and does of the session's device pairing: the pairing state the
// session holds (it outlives the sheet), asking the plug-in for a new code, and putting the state
// back to idle. The application's implementation is MatrixDevicePairingControls over the process's
// MatrixSession; tests script a fake. Main thread only.
class DevicePairingControls : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~DevicePairingControls() override;

    // The instance the application's sheets act on; null before the application made it.
    static DevicePairingControls *appInstance();
    static void setAppInstance(DevicePairingControls *instance);

    virtual DevicePairingState devicePairingState() const = 0;
    // Begins a fresh attempt; the session fails it at once, with its own message, while the
    // workspace is not ready.
    virtual void startDevicePairing() = 0;
    // The idle state: no pair id, no code, no message. Nothing is sent to the plug-in.
    virtual void resetDevicePairing() = 0;

signals:
    void devicePairingStateChanged();
};
