#pragma once

#include "app/SessionsShell.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The main window's own state while the chat screen shows, made afresh with each window view:
// whether the sidebar and the settings overlay show, the sidebar drag in progress, and the
// detection of sessions that newly appear in the list ("session_created"). When it comes on screen
// it starts the chat's connection and mirrors the session's active room. Main thread only.
class MainWindowController : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(SessionsShell *shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(bool showSidebar READ showSidebar WRITE setShowSidebar NOTIFY showSidebarChanged)
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)
    // A sidebar drag runs: toggles are not animated meanwhile.
    Q_PROPERTY(bool resizingSidebar READ resizingSidebar NOTIFY resizingSidebarChanged)
    Q_PROPERTY(bool armedForNewSessions READ armedForNewSessions NOTIFY armedForNewSessionsChanged)

public:
    explicit MainWindowController(QObject *parent = nullptr);

    SessionsShell *shell() const { return m_shell; }
    // Set once, before the view comes on screen.
    void setShell(SessionsShell *shell);
    bool showSidebar() const { return m_showSidebar; }
    void setShowSidebar(bool show);
    bool showSettings() const { return m_showSettings; }
    void setShowSettings(bool show);
    bool resizingSidebar() const { return m_resizeStartWidth.has_value(); }
    bool armedForNewSessions() const { return m_armed; }

    Q_INVOKABLE void toggleSidebar() { setShowSidebar(!m_showSidebar); }
    // One change of a drag on the sidebar's edge, `translation` points from where the drag began:
    // the width becomes the width at the drag's start plus it, clamped to 200…460, stored at once.
    Q_INVOKABLE void dragSidebar(double translation);
    Q_INVOKABLE void endSidebarDrag();

    // The view came on screen: connect, mirror the active room, arm when the workspace is ready.
    void appear();

    void classBegin() override {}
    void componentComplete() override { appear(); }

signals:
    void shellChanged();
    void showSidebarChanged();
    void showSettingsChanged();
    void resizingSidebarChanged();
    void armedForNewSessionsChanged();

private:
    void arm();
    void handleRoomsChanged();
    QSet<QString> listedRoomIds() const;

    QPointer<SessionsShell> m_shell;
    bool m_showSidebar = true;
    bool m_showSettings = false;
    std::optional<double> m_resizeStartWidth;
    QSet<QString> m_knownRoomIds;
    bool m_armed = false;
};
