/*
 * Adapts the process's session to the device pairing interface: state is read from the session on
 * each call, its change signal is passed on, and starting goes through the control channel.
 */
#include "app/MatrixDevicePairingControls.h"

#include "session/ControlChannel.h"
#include "session/MatrixSession.h"

MatrixDevicePairingControls::MatrixDevicePairingControls(MatrixSession &session, QObject *parent)
    : DevicePairingControls(parent)
    , m_session(session)
{
    connect(&session, &MatrixSession::devicePairingStateChanged, this,
            &DevicePairingControls::devicePairingStateChanged);
}

DevicePairingState MatrixDevicePairingControls::devicePairingState() const
{
    return m_session.devicePairingState();
}

void MatrixDevicePairingControls::startDevicePairing()
{
    m_session.control().pairing().startDevicePairing();
}

void MatrixDevicePairingControls::resetDevicePairing()
{
    // A reset stores a default-constructed state in the session; no call to the control channel is
    // made here.
    m_session.setDevicePairingState(DevicePairingState{});
}
