/*
 * Turns the session's pairing phase into the texts, colours and images the sheet draws. The
 * getters work the shown values out afresh from state(), and the one signal pairingStateChanged()
 * announces them together, so they change as a set. componentComplete() supplies a session if none
 * was set, appear() and pressButton() ask that session to start or reset a pairing, and the result
 * comes back through the session's own change signal.
 */
#include "app/AddDeviceSheetController.h"

#include "app/PairingLink.h"
#include "app/PairingQRImageProvider.h"

namespace {

using Phase = DevicePairingState::Phase;

bool isOutcome(Phase phase)
{
    return phase == Phase::Completed || phase == Phase::Expired || phase == Phase::Cancelled || phase == Phase::Failed;
}

// Must name the same phases that buttonLabel() labels "Try Again", because pressButton() starts a
// new pairing by this test. Completed is an outcome too, but its button closes the sheet.
bool offersRetry(Phase phase)
{
    return phase == Phase::Expired || phase == Phase::Cancelled || phase == Phase::Failed;
}

} // namespace

AddDeviceSheetController::AddDeviceSheetController(QObject *parent)
    : QObject(parent)
{ }

void AddDeviceSheetController::setSession(ShellSession *session)
{
    if (session == m_session)
        return;
    // Without this, a replaced session would go on announcing its changes as if they were the
    // current one's.
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    m_session = session;
    if (m_session)
        connect(m_session, &ShellSession::devicePairingStateChanged, this,
                &AddDeviceSheetController::pairingStateChanged);
    // The new session may be in another phase, so the values are announced at once instead of at
    // its next change.
    emit pairingStateChanged();
}

void AddDeviceSheetController::componentComplete()
{
    if (!m_session)
        setSession(ShellSession::appInstance());
}

DevicePairingState AddDeviceSheetController::state() const
{
    // With no session, or once it has been destroyed and the QPointer reads null, the getters work
    // from a default state.
    return m_session ? m_session->devicePairingState() : DevicePairingState{};
}

AddDeviceSheetController::StatusArea AddDeviceSheetController::statusArea() const
{
    const Phase phase = state().phase;
    if (phase == Phase::CodeReady)
        return StatusArea::Code;
    // Idle and Starting both end up as Progress.
    return isOutcome(phase) ? StatusArea::Outcome : StatusArea::Progress;
}

QString AddDeviceSheetController::buttonLabel() const
{
    switch (state().phase) {
    case Phase::Idle:
    case Phase::Starting:
        return QStringLiteral("Creating...");
    case Phase::CodeReady:
    case Phase::Completed:
        return QStringLiteral("Done");
    case Phase::Expired:
    case Phase::Cancelled:
    case Phase::Failed:
        return QStringLiteral("Try Again");
    }
    return {};
}

bool AddDeviceSheetController::buttonEnabled() const
{
    return state().phase != Phase::Starting;
}

double AddDeviceSheetController::buttonOpacity() const
{
    // Dims the button in Starting, the phase in which pressButton() ignores a press.
    return buttonEnabled() ? 1.0 : 0.65;
}

QString AddDeviceSheetController::outcomeHeading() const
{
    switch (state().phase) {
    case Phase::Completed:
        return QStringLiteral("Device paired");
    case Phase::Expired:
        return QStringLiteral("Code expired");
    case Phase::Cancelled:
        return QStringLiteral("Pairing cancelled");
    case Phase::Failed:
        return QStringLiteral("Pairing failed");
    case Phase::Idle:
    case Phase::Starting:
    case Phase::CodeReady:
        break;
    }
    return {};
}

QString AddDeviceSheetController::outcomeSymbol() const
{
    switch (state().phase) {
    case Phase::Completed:
        return QStringLiteral("checkmark.circle.fill");
    case Phase::Expired:
        return QStringLiteral("clock.badge.exclamationmark");
    case Phase::Cancelled:
        return QStringLiteral("xmark.circle.fill");
    case Phase::Failed:
        return QStringLiteral("exclamationmark.triangle.fill");
    case Phase::Idle:
    case Phase::Starting:
    case Phase::CodeReady:
        break;
    }
    return {};
}

QColor AddDeviceSheetController::outcomeColor() const
{
    switch (state().phase) {
    case Phase::Completed:
        return QColor(0xEC, 0x48, 0x99);
    case Phase::Expired:
    case Phase::Cancelled:
        return QColor(0x9C, 0xA3, 0xAF);
    case Phase::Failed:
        // The desktop's red of a dark appearance.
        return QColor(0xFF, 0x45, 0x3A);
    case Phase::Idle:
    case Phase::Starting:
    case Phase::CodeReady:
        break;
    }
    // A default QColor is invalid, which tells "no outcome" apart from a real colour.
    return {};
}

QString AddDeviceSheetController::pairingLink() const
{
    return PairingLink::addDeviceLink(code());
}

QUrl AddDeviceSheetController::qrImageSource() const
{
    return PairingQRImageProvider::source(pairingLink());
}

void AddDeviceSheetController::appear()
{
    if (m_session && m_session->devicePairingState().phase == Phase::Idle)
        m_session->startDevicePairing();
}

void AddDeviceSheetController::pressButton()
{
    const Phase phase = state().phase;
    if (phase == Phase::Starting)
        return;
    // This branch returns before closeRequested(), so the sheet stays open and shows the new
    // attempt. The pointer is used unchecked: it relies on the default state that state() gives
    // without a session not being one of the retry phases.
    if (offersRetry(phase)) {
        m_session->startDevicePairing();
        return;
    }
    // A code that is still valid is simply abandoned: nothing goes to the plug-in.
    if (m_session)
        m_session->resetDevicePairing();
    // Outside the session check above, so a sheet without a session can still close.
    emit closeRequested();
}
