/*
 * Runs one add-device pairing as a state machine driven by a start command and the answers that
 * come back. startDevicePairing moves to Starting and sends the command; applyPairingPayload drops
 * answers that do not fit the current attempt and turns the rest into the next phase, handing
 * statuses to applyPairingStatus. Transitions go through setState, which stores the state, records
 * analytics for a phase change and then emits stateChanged. The pair id held in the state links
 * later answers to the attempt.
 */
#include "session/DevicePairing.h"

#include "core/AppLog.h"
#include "core/LogWords.h"
#include "core/StoreChanged.h"
#include "session/CryptoStoreAccess.h"
#include "session/RoomDirectory.h"
#include "telemetry/TelemetryManager.h"

namespace {

using Phase = DevicePairingState::Phase;
using Kind = DevicePairingPayload::Kind;

// Both sent and compared against in markPairingCommandFailed, so the two must stay the same text.
const QString pairStartCommand = QStringLiteral("device.pair_start");

// Builds a whole state, so an argument left out clears that field: moving to Starting drops the
// previous attempt's pair id and code.
DevicePairingState pairingState(Phase phase, std::optional<QString> pairId = std::nullopt,
                                 std::optional<QString> code = std::nullopt,
                                 std::optional<QString> message = std::nullopt)
{
    return DevicePairingState{phase, std::move(pairId), std::move(code), std::move(message)};
}

QString kindWord(Kind kind)
{
    switch (kind) {
    case Kind::StartResult:
        return QStringLiteral("start result");
    case Kind::CancelResult:
        return QStringLiteral("cancel result");
    case Kind::Status:
        return QStringLiteral("status");
    }
    return {};
}

} // namespace

DevicePairing::DevicePairing(const RoomDirectory &directory, CryptoStoreAccess &cryptoStore, Telemetry telemetry,
                             SendCommand sendCommand, QObject *parent)
    : QObject(parent)
    , m_directory(directory)
    , m_cryptoStore(cryptoStore)
    , m_telemetry(std::move(telemetry))
    , m_sendCommand(std::move(sendCommand))
{ }

void DevicePairing::setState(DevicePairingState state)
{
    // Read before the store, because stateDidSet can only tell a change of phase by comparing with
    // the old one.
    const Phase oldPhase = m_state.phase;
    const bool changed = storeChanged(m_state, std::move(state));
    // Runs before the signal, so analytics are recorded before directly connected slots react. It
    // runs even when nothing changed; the equal phases then make it return at once.
    stateDidSet(oldPhase);
    if (changed)
        emit stateChanged();
}

void DevicePairing::startDevicePairing()
{
    if (!m_directory.isWorkspaceReady() || !m_directory.controlRoomId() || !m_cryptoStore.crypto()) {
        AppLog::info(QStringLiteral("🔗 device.pair_start ignored — workspace not keyed yet"));
        setState(pairingState(Phase::Failed, std::nullopt, std::nullopt,
                              QStringLiteral("Still setting up the secure channel — one moment.")));
        return;
    }
    m_telemetry().track(AnalyticsEvent::AddDeviceFlowStarted);
    // Set before the command goes out, so an answer arriving during the send already finds the
    // Starting phase it needs.
    setState(pairingState(Phase::Starting));
    m_sendCommand(QJsonObject{{QStringLiteral("command"), pairStartCommand}});
}

bool DevicePairing::isCurrentAttempt(const DevicePairingPayload &payload) const
{
    // The first test matters: two absent ids compare equal, so an answer without an id would
    // otherwise match a state without one.
    return payload.pairId && payload.pairId == m_state.pairId;
}

void DevicePairing::applyPairingPayload(const DevicePairingPayload &payload)
{
    const DevicePairingState current = m_state;
    const bool belongs = payload.kind == Kind::StartResult ? current.phase == Phase::Starting : isCurrentAttempt(payload);
    if (!belongs) {
        AppLog::debug(QStringLiteral("🔗 pairing ") + kindWord(payload.kind) + QStringLiteral(" ignored (pair_id=")
                      + orNil(payload.pairId) + QStringLiteral(", current=") + orNil(current.pairId)
                      + QStringLiteral(" phase=") + DevicePairingState::rawValue(current.phase) + QStringLiteral(")"));
        return;
    }

    switch (payload.kind) {
    case Kind::StartResult:
        // An error wins over a code sent with it. A code without a pair id fails too, since later
        // statuses could not be matched to it.
        if (payload.error)
            setState(pairingState(Phase::Failed, payload.pairId, std::nullopt, payload.error));
        else if (payload.code && payload.pairId)
            setState(pairingState(Phase::CodeReady, payload.pairId, payload.code));
        else
            setState(pairingState(Phase::Failed, payload.pairId, std::nullopt,
                                  QStringLiteral("Pairing response was missing a code.")));
        return;
    case Kind::CancelResult:
        // A refused cancel keeps the code in the failed state; an accepted one drops it.
        if (payload.error)
            setState(pairingState(Phase::Failed, payload.pairId, current.code, payload.error));
        else
            setState(pairingState(Phase::Cancelled, payload.pairId, std::nullopt, QStringLiteral("Pairing cancelled.")));
        return;
    case Kind::Status:
        applyPairingStatus(payload);
        return;
    }
}

void DevicePairing::applyPairingStatus(const DevicePairingPayload &payload)
{
    if (!payload.state)
        return;
    const QString &state = *payload.state;
    // Answers routed through applyPairingPayload already carry an id; the fallback matters for
    // direct calls, which skip that check.
    const std::optional<QString> pairId = payload.pairId ? payload.pairId : m_state.pairId;
    // A word that matches none of these leaves the state as it was.
    if (state == QLatin1String("completed"))
        setState(pairingState(Phase::Completed, pairId, std::nullopt, QStringLiteral("Device paired.")));
    else if (state == QLatin1String("expired"))
        setState(pairingState(Phase::Expired, pairId, std::nullopt, QStringLiteral("Pairing code expired.")));
    else if (state == QLatin1String("cancelled"))
        setState(pairingState(Phase::Cancelled, pairId, std::nullopt, QStringLiteral("Pairing cancelled.")));
    else if (state == QLatin1String("error"))
        setState(pairingState(Phase::Failed, pairId, std::nullopt,
                              payload.error.value_or(QStringLiteral("Pairing failed."))));
}

void DevicePairing::markPairingCommandFailed(const std::optional<QString> &command)
{
    if (command != pairStartCommand)
        return;
    // The phase leaves Starting, so a start result that still arrives is ignored until a new
    // attempt begins.
    setState(pairingState(Phase::Failed, std::nullopt, std::nullopt,
                          QStringLiteral("Couldn't ask your plugin for a pairing code. Please try again.")));
}

void DevicePairing::stateDidSet(Phase previousPhase)
{
    const DevicePairingState &state = m_state;
    // Repeated statuses count once: a second "completed" finds Completed already set and records
    // nothing.
    if (state.phase == previousPhase)
        return;
    TelemetryManager &telemetry = m_telemetry();
    switch (state.phase) {
    case Phase::Completed:
        telemetry.track(AnalyticsEvent::AddDeviceFlowCompleted);
        return;
    case Phase::Expired:
        telemetry.track(AnalyticsEvent::AddDeviceFlowFailed, {{QStringLiteral("reason"), QStringLiteral("expired")}});
        return;
    case Phase::Cancelled:
        telemetry.track(AnalyticsEvent::AddDeviceFlowFailed, {{QStringLiteral("reason"), QStringLiteral("cancelled")}});
        return;
    case Phase::Failed:
        telemetry.track(AnalyticsEvent::AddDeviceFlowFailed,
                        {{QStringLiteral("reason"), state.message.value_or(QStringLiteral("failed"))}});
        return;
    case Phase::Idle:
    case Phase::Starting:
    case Phase::CodeReady:
        return;
    }
}
