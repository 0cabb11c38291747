#pragma once

#include "session/DevicePairingPayload.h"
#include "session/DevicePairingState.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class CryptoStoreAccess;
class RoomDirectory;
class TelemetryManager;

// Adding another device of the user: asks the plug-in for a pairing code through the control
// room, follows its answers in its state (the session's devicePairingState, what the add-device
// sheet shows) and records the add-device analytics. Main thread only.
//
// An answer counts only for the attempt it belongs to: a start result only while a start is
// awaited, a cancel result or a status only when its pair id is the current attempt's. A stale
// answer, another device's or one replayed from the control room's history therefore never
// shows an old code or ends the attempt on screen.
class DevicePairing : public QObject
{
    Q_OBJECT

public:
    using SendCommand = std::function<void(const QJsonObject &command)>;
    // Where analytics go, asked for only when there is something to record.
    using Telemetry = std::function<TelemetryManager &()>;

    // Starts only once `directory` has its workspace ready and a control room and `cryptoStore`
    // an engine; commands go out through `sendCommand`, analytics to `telemetry`.
    DevicePairing(const RoomDirectory &directory, CryptoStoreAccess &cryptoStore, Telemetry telemetry,
                  SendCommand sendCommand, QObject *parent = nullptr);

    // The attempt as the add-device sheet shows it. A store that changes the phase records the
    // analytics of a phase that ended the attempt, once per change of phase.
    const DevicePairingState &state() const { return m_state; }
    void setState(DevicePairingState state);

    // Begins a fresh attempt from any phase; fails at once while the workspace, the control room
    // or the engine is missing.
    void startDevicePairing();
    void applyPairingPayload(const DevicePairingPayload &payload);
    void applyPairingStatus(const DevicePairingPayload &payload);
    // A command that could not be sent; only "device.pair_start" concerns the pairing.
    void markPairingCommandFailed(const std::optional<QString> &command);

signals:
    void stateChanged();

private:
    // Runs after every store into the state.
    void stateDidSet(DevicePairingState::Phase previousPhase);
    // The answer's pair id is the current attempt's.
    bool isCurrentAttempt(const DevicePairingPayload &payload) const;

    const RoomDirectory &m_directory;
    CryptoStoreAccess &m_cryptoStore;
    Telemetry m_telemetry;
    SendCommand m_sendCommand;
    DevicePairingState m_state;
};
