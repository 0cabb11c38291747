/*
 * Keeps the main window's state and watches the session's room list for rooms that newly appear.
 * setShell() connects to the session's signals, and appear() then starts the chat and picks up
 * what was already true before those connections. Until the workspace is ready, list changes only
 * refresh the set of known rooms; once armed, each added room is tracked as a created session.
 */
#include "app/MainWindowController.h"

#include "app/ShellSession.h"
#include "app/SessionsShell.h"
#include "rooms/ChatViewModel.h"
#include "rooms/SessionApi.h"
#include "telemetry/TelemetryManager.h"

MainWindowController::MainWindowController(QObject *parent) : QObject(parent) {}

void MainWindowController::setShell(SessionsShell *shell)
{
    if (shell == m_shell)
        return;
    Q_ASSERT_X(!m_shell, "MainWindowController::setShell", "the shell is set once");
    m_shell = shell;
    if (shell) {
        SessionApi &session = shell->chat().matrixSession();
        connect(&session, &SessionApi::isWorkspaceReadyChanged, this, [this, &session] {
            if (session.isWorkspaceReady())
                arm();
        });
        connect(&session, &SessionApi::roomsChanged, this, &MainWindowController::handleRoomsChanged);
        // The chat view model follows each later change of the active room; appear() copies the
        // value that holds at the start.
        connect(&session, &SessionApi::activeRoomIdChanged, this,
                [this, &session] { m_shell->chat().setActiveRoom(session.activeRoomId()); });
        m_knownRoomIds = listedRoomIds();
    }
    emit shellChanged();
}

void MainWindowController::setShowSidebar(bool show)
{
    if (show == m_showSidebar)
        return;
    m_showSidebar = show;
    emit showSidebarChanged();
}

void MainWindowController::setShowSettings(bool show)
{
    if (show == m_showSettings)
        return;
    m_showSettings = show;
    emit showSettingsChanged();
}

void MainWindowController::dragSidebar(double translation)
{
    if (!m_shell)
        return;
    // Only the first change of a drag records the width. From 240, translations of 30 and then 50
    // give 270 and then 290, not 320, since each counts from the start. From 450, a translation of
    // 30 stops at 460.
    if (!m_resizeStartWidth) {
        m_resizeStartWidth = m_shell->sidebarWidth();
        emit resizingSidebarChanged();
    }
    m_shell->setSidebarWidth(SessionsShell::clampedSidebarWidth(*m_resizeStartWidth + translation));
}

void MainWindowController::endSidebarDrag()
{
    // An end without a recorded start is ignored, so no change is signalled for a drag that never
    // moved.
    if (!m_resizeStartWidth)
        return;
    m_resizeStartWidth.reset();
    emit resizingSidebarChanged();
}

void MainWindowController::appear()
{
    if (!m_shell)
        return;
    ChatViewModel &chat = m_shell->chat();
    if (chat.modelContext())
        chat.connectAccount(chat.modelContext());
    chat.setActiveRoom(chat.matrixSession().activeRoomId());
    // The workspace may have become ready before the signal was connected, in which case no
    // further signal would arm the detection.
    if (chat.matrixSession().isWorkspaceReady())
        arm();
}

void MainWindowController::arm()
{
    // Arming happens once; a workspace that becomes ready again must not take a new baseline.
    if (m_armed)
        return;
    // The baseline is taken before the flag is set, so rooms listed up to now never count as new.
    m_knownRoomIds = listedRoomIds();
    m_armed = true;
    emit armedForNewSessionsChanged();
}

QSet<QString> MainWindowController::listedRoomIds() const
{
    QSet<QString> ids;
    for (const RoomSummary &room : m_shell->chat().matrixSession().rooms())
        ids.insert(room.id);
    return ids;
}

void MainWindowController::handleRoomsChanged()
{
    const QList<RoomSummary> rooms = m_shell->chat().matrixSession().rooms();
    QSet<QString> ids;
    QStringList added;
    for (const RoomSummary &room : rooms) {
        ids.insert(room.id);
        if (m_armed && !m_knownRoomIds.contains(room.id))
            added.append(room.id);
    }
    // Replaced rather than merged: a room that leaves the list is forgotten and counts as new if
    // it returns.
    m_knownRoomIds = ids;
    // The user's request is consumed by the first new room; any others are the plug-in's own.
    for (qsizetype i = 0; i < added.size(); ++i) {
        // With one pending request and two rooms added together, the first is tracked as "user"
        // and the second as "plugin". Both carry the same session_count, the size of the whole new
        // list.
        const bool requested = m_shell->session().takePendingUserSessionCreate();
        m_shell->telemetry().track(AnalyticsEvent::SessionCreated,
                                   {{QStringLiteral("source"), requested ? QStringLiteral("user") : QStringLiteral("plugin")},
                                    {QStringLiteral("session_count"), qint64(ids.size())}});
    }
}
