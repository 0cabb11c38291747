#pragma once

#include "app/SessionsShell.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The decisions of the sessions sidebar, made afresh with each sidebar: what a row shows (title,
// badge, the room kept for its marks), its selection, the rename field (opened from a row's menu
// or by the Rename Session… command), pins, mutes with their push rule, and deletes. The sidebar's
// state goes with it: a rename request made while no sidebar exists is not acted on later.
// Main thread only.
class SessionsSidebarController : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(SessionsShell *shell READ shell WRITE setShell NOTIFY shellChanged)
    // The rename field shows while a session is its target.
    Q_PROPERTY(bool renaming READ renaming NOTIFY renameTargetChanged)
    Q_PROPERTY(QString renameTargetId READ renameTargetId NOTIFY renameTargetChanged)
    Q_PROPERTY(QString renameText READ renameText WRITE setRenameText NOTIFY renameTextChanged)
    // The row under the pointer; "" when none.
    Q_PROPERTY(QString hoveredRoomId READ hoveredRoomId NOTIFY hoveredRoomIdChanged)

public:
    explicit SessionsSidebarController(QObject *parent = nullptr);

    SessionsShell *shell() const { return m_shell; }
    // Set once, when the sidebar is made.
    void setShell(SessionsShell *shell);
    bool renaming() const { return m_renameTargetId.has_value(); }
    QString renameTargetId() const { return m_renameTargetId.value_or(QString()); }
    QString renameText() const { return m_renameText; }
    void setRenameText(const QString &text);
    QString hoveredRoomId() const { return m_hoveredRoomId.value_or(QString()); }

    // See SessionRowText.
    Q_INVOKABLE static QString title(const QString &roomId, const QString &name);
    Q_INVOKABLE static QString badgeText(qint64 unreadCount);
    Q_INVOKABLE static bool badgeIsWide(qint64 unreadCount);
    Q_INVOKABLE static int trailingReserve(bool pinned, bool muted);

    // A click on a row, also on the active one.
    Q_INVOKABLE void select(const QString &roomId);
    Q_INVOKABLE void newChat();

    // The row menu's Rename: the field starts with the session's name.
    Q_INVOKABLE void beginRename(const QString &roomId, const QString &name);
    // Rename Session… (through the shell, which decides whether the command acts): renames the
    // active session when there is one and it is listed; nothing otherwise.
    void requestRenameActiveSession();
    // The field's Rename: sends the text as typed unless it holds only blanks (spaces, tabs and
    // other space separators; a line break counts as text). The field closes in every case.
    Q_INVOKABLE void confirmRename();
    Q_INVOKABLE void cancelRename();

    Q_INVOKABLE void setPinned(const QString &roomId, bool pinned);
    // The mark changes at once; the push rule follows in a task, and a failure there sets the
    // mark back. The sidebar neither waits for nor shows that outcome.
    Q_INVOKABLE void setMuted(const QString &roomId, bool muted);
    // At once, without confirmation; the row stays until the plug-in confirms.
    Q_INVOKABLE void deleteSession(const QString &roomId);

    // Pointer tracking. A leave clears the hovered row only when it is still that row, so a late
    // leave of the previous row keeps the next one highlighted.
    Q_INVOKABLE void pointerEntered(const QString &roomId);
    Q_INVOKABLE void pointerExited(const QString &roomId);

    static bool isBlank(const QString &text);

signals:
    void shellChanged();
    void renameTargetChanged();
    void renameTextChanged();
    void hoveredRoomIdChanged();

private:
    void setRenameTarget(std::optional<QString> roomId);

    QPointer<SessionsShell> m_shell;
    std::optional<QString> m_renameTargetId;
    QString m_renameText;
    std::optional<QString> m_hoveredRoomId;
};
