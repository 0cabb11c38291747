/*
 * Carries out what the user does in the sidebar by passing it to the shell's chat view model or
 * session, and keeps only the rename and hover state itself. Both ways into a rename end in
 * beginRename, and both ways out clear the target, which is what closes the field. The shell is
 * held by a guarded pointer, so actions without a live shell do nothing.
 */
#include "app/SessionsSidebarController.h"

#include "app/SessionRowText.h"
#include "app/SessionsShell.h"
#include "app/ShellSession.h"
#include "core/TaskHandle.h"
#include "rooms/ChatViewModel.h"
#include "rooms/SessionApi.h"

#include <algorithm>

SessionsSidebarController::SessionsSidebarController(QObject *parent) : QObject(parent) {}

void SessionsSidebarController::setShell(SessionsShell *shell)
{
    if (shell == m_shell)
        return;
    // A second shell would leave the first one's rename signal connected, and one command would
    // then be handled for both.
    Q_ASSERT_X(!m_shell, "SessionsSidebarController::setShell", "the shell is set once");
    m_shell = shell;
    if (shell)
        connect(shell, &SessionsShell::renameActiveSessionRequested, this,
                &SessionsSidebarController::requestRenameActiveSession);
    emit shellChanged();
}

void SessionsSidebarController::setRenameText(const QString &text)
{
    if (text == m_renameText)
        return;
    m_renameText = text;
    emit renameTextChanged();
}

QString SessionsSidebarController::title(const QString &roomId, const QString &name)
{
    return SessionRowText::title(roomId, name);
}

QString SessionsSidebarController::badgeText(qint64 unreadCount)
{
    return SessionRowText::badgeText(unreadCount);
}

bool SessionsSidebarController::badgeIsWide(qint64 unreadCount)
{
    return SessionRowText::badgeIsWide(unreadCount);
}

int SessionsSidebarController::trailingReserve(bool pinned, bool muted)
{
    return SessionRowText::trailingReserve(pinned, muted);
}

void SessionsSidebarController::select(const QString &roomId)
{
    if (m_shell)
        m_shell->chat().switchSession(roomId);
}

void SessionsSidebarController::newChat()
{
    if (m_shell)
        m_shell->chat().requestNewSession();
}

void SessionsSidebarController::setRenameTarget(std::optional<QString> roomId)
{
    // Closing a field that is already closed ends here without a signal.
    if (roomId == m_renameTargetId)
        return;
    m_renameTargetId = std::move(roomId);
    emit renameTargetChanged();
}

void SessionsSidebarController::beginRename(const QString &roomId, const QString &name)
{
    // The text is set before the target, so the field already holds the session's name when
    // renaming turns true.
    setRenameText(name);
    setRenameTarget(roomId);
}

void SessionsSidebarController::requestRenameActiveSession()
{
    if (!m_shell)
        return;
    const SessionApi &session = m_shell->chat().matrixSession();
    const std::optional<QString> activeRoomId = session.activeRoomId();
    if (!activeRoomId)
        return;
    // Kept in a local so that both iterators come from the same list and entry stays valid until
    // it is used below.
    const QList<RoomSummary> rooms = session.rooms();
    const auto entry = std::find_if(rooms.begin(), rooms.end(),
                                    [&activeRoomId](const RoomSummary &room) { return room.id == *activeRoomId; });
    // An active session missing from the list has no name to start from, so no field opens.
    if (entry != rooms.end())
        beginRename(entry->id, entry->name);
}

bool SessionsSidebarController::isBlank(const QString &text)
{
    // Empty text counts as blank, since all_of is true for an empty range. The tab is tested by
    // itself because Unicode files it under control characters, not space separators; "\n" is a
    // control character too and so makes the text non-blank.
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
    });
}

void SessionsSidebarController::confirmRename()
{
    // The text goes out untrimmed: " Plans " is sent with both spaces, while "   " sends nothing.
    if (m_shell && m_renameTargetId && !isBlank(m_renameText))
        m_shell->session().renameSession(*m_renameTargetId, m_renameText);
    // Cleared only after the call above, which still reads the target. The text stays behind until
    // the next beginRename overwrites it.
    setRenameTarget(std::nullopt);
}

void SessionsSidebarController::cancelRename()
{
    setRenameTarget(std::nullopt);
}

void SessionsSidebarController::setPinned(const QString &roomId, bool pinned)
{
    if (m_shell)
        m_shell->session().setPinned(roomId, pinned);
}

void SessionsSidebarController::setMuted(const QString &roomId, bool muted)
{
    if (!m_shell)
        return;
    ShellSession &session = m_shell->session();
    // The flag is set before the task starts, so that a failed push rule write, which sets it
    // back, has the last word.
    session.setMuted(roomId, muted);
    TaskHandle::start("SessionsSidebar.pushRule",
                      [session = QPointer<ShellSession>(&session), roomId, muted](CancelToken) -> QCoro::Task<> {
                          // The session may be destroyed before the task gets its turn.
                          if (!session)
                              co_return;
                          QCoro::Task<> write = muted ? session->muteRoom(roomId) : session->unmuteRoom(roomId);
                          co_await std::move(write);
                      });
}

void SessionsSidebarController::deleteSession(const QString &roomId)
{
    if (m_shell)
        m_shell->session().deleteSession(roomId);
}

void SessionsSidebarController::pointerEntered(const QString &roomId)
{
    // Entering the same row again raises no signal.
    if (m_hoveredRoomId == roomId)
        return;
    m_hoveredRoomId = roomId;
    emit hoveredRoomIdChanged();
}

void SessionsSidebarController::pointerExited(const QString &roomId)
{
    // Moving from row A to row B can deliver "entered B" before "exited A"; the exit then finds B
    // stored and leaves it.
    if (m_hoveredRoomId != roomId)
        return;
    m_hoveredRoomId.reset();
    emit hoveredRoomIdChanged();
}
