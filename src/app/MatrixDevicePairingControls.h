#pragma once

#include "app/DevicePairingControls.h"

class MatrixSession;

// The device pairing of the process's MatrixSession, which stays owned by the chat view model.
class MatrixDevicePairingControls : public DevicePairingControls
{
    Q_OBJECT

public:
    explicit MatrixDevicePairingControls(MatrixSession &session, QObject *parent = nullptr);

    DevicePairingState devicePairingState() const override;
    void startDevicePairing() override;
    void resetDevicePairing() override;

private:
    MatrixSession &m_session;
};
