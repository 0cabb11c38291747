#pragma once

#include "session/DevicePairingPayload.h"
#include "session/DevicePairingState.h"

#include <QString>

#include <optional>

class ControlChannel;
class MatrixSession;

// Adding another device of the user: asks the plug-in for a pairing code through the control
// room, follows its answers in the session's devicePairingState (what the add-device sheet
// shows) and records the add-device analytics. Main thread only.
//
// An answer counts only for the attempt it belongs to: a start result only while a start is
// awaited, a cancel result or a status only when its pair id is the current attempt's. A stale
// answer, another device's or one replayed from the control room's history therefore never
// shows an old code or ends the attempt on screen.
class DevicePairing
{
public:
    // Commands go out through `channel`.
    DevicePairing(MatrixSession &session, ControlChannel &channel);
    DevicePairing(const DevicePairing &) = delete;
    DevicePairing &operator=(const DevicePairing &) = delete;

    // Begins a fresh attempt from any phase; fails at once while the workspace, the control room
    // or the engine is missing.
    void startDevicePairing();
    void applyPairingPayload(const DevicePairingPayload &payload);
    void applyPairingStatus(const DevicePairingPayload &payload);
    // A command that could not be sent; only "device.pair_start" concerns the pairing.
    void markPairingCommandFailed(const std::optional<QString> &command);
    // Runs after every store into devicePairingState: records the analytics of a phase that ended
    // the attempt, once per change of phase.
    void devicePairingStateDidSet(DevicePairingState::Phase previousPhase);

private:
    // The answer's pair id is the current attempt's.
    bool isCurrentAttempt(const DevicePairingPayload &payload) const;

    MatrixSession &m_session;
    ControlChannel &m_channel;
};
