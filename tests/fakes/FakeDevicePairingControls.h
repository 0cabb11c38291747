#pragma once

// Header-only: only tests that link the app library include it.

#include "app/DevicePairingControls.h"

#include <QStringList>

// A scriptable stand-in for the session's device pairing: the test sets the state (announced like
// the session announces it, only on a change) and reads the calls made in `calls`. A start moves
// to starting, a reset to idle, as the session's do once the workspace is ready.
class FakeDevicePairingControls : public DevicePairingControls
{
public:
    QStringList calls;

    DevicePairingState devicePairingState() const override { return m_state; }

    void startDevicePairing() override
    {
        calls.append(QStringLiteral("startDevicePairing"));
        setState(DevicePairingState{DevicePairingState::Phase::Starting, {}, {}, {}});
    }

    void resetDevicePairing() override
    {
        calls.append(QStringLiteral("resetDevicePairing"));
        setState(DevicePairingState{});
    }

    void setState(const DevicePairingState &state)
    {
        if (state == m_state)
            return;
        m_state = state;
        emit devicePairingStateChanged();
    }

private:
    DevicePairingState m_state;
};
