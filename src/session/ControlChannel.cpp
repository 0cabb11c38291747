#include "session/ControlChannel.h"

#include "core/AppLog.h"
#include "core/Text.h"
#include "session/CryptoStoreAccess.h"
#include "session/MatrixSession.h"

namespace {

constexpr int longestSessionTitle = 255;

} // namespace

ControlChannel::ControlChannel(MatrixSession &session)
    : m_session(session)
{ }

ControlChannel::~ControlChannel() = default;

void ControlChannel::sendCommand(const QJsonObject &command)
{
    Q_UNUSED(command);
    if (!m_session.controlRoomId() || !m_session.cryptoStore().crypto()) {
        AppLog::info(QStringLiteral("⚙️ control command dropped — no control room / crypto yet"));
        m_session.setLastCommandError(
            QStringLiteral("Can't reach your plugin yet. Make sure it's running and synced, then try again."));
        return;
    }
    // The control room is found by the room-list rebuild, which does not run yet, so commands
    // never get this far.
}

void ControlChannel::handleControlEvent(const QString &roomId, const DecryptedRoomEvent &event)
{
    Q_UNUSED(roomId);
    Q_UNUSED(event);
    // Command results and pairing answers are read here once commands can be sent.
}

void ControlChannel::requestNewSession(const std::optional<QString> &title)
{
    if (!m_session.isWorkspaceReady()) {
        AppLog::info(QStringLiteral("🆕 requestNewSession ignored — workspace not keyed yet"));
        m_session.setLastCommandError(QStringLiteral("Still setting up the secure channel — one moment."));
        return;
    }
    QJsonObject command{{QStringLiteral("command"), QStringLiteral("session.new")},
                        {QStringLiteral("agent_id"), QStringLiteral("main")}};
    if (title && !title->isEmpty())
        command.insert(QStringLiteral("title"), Text::firstCharacters(*title, longestSessionTitle));
    sendCommand(command);
    // Whatever became of the command: the sidebar tells sessions the user asked for from others.
    m_pendingUserSessionCreate = true;
}

void ControlChannel::resetControl()
{
    m_pendingDeleteRoomIds.clear();
}
