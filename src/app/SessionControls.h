#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// What the sessions sidebar, the main window and the menu commands do to sessions beyond what the
// chat view model offers: rename and delete (asked of the plug-in), pins and mutes, the command
// error the window shows, the request to rename the active session, and the flag telling a
// session the user asked for from one the plug-in made by itself. The application's
// implementation is MatrixSessionControls over the process's MatrixSession; tests script a fake.
// Main thread only.
class SessionControls : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~SessionControls() override;

    // Asks the plug-in to rename the session (the session cuts the title to 255 characters).
    virtual void renameSession(const QString &roomId, const QString &title) = 0;
    // Asks the plug-in to delete the session; the row stays until the plug-in confirms.
    virtual void deleteSession(const QString &roomId) = 0;
    virtual void setPinned(const QString &roomId, bool pinned) = 0;
    // The local mute flag only; muteRoom and unmuteRoom then write the push rule and, when that
    // fails, set the flag back. Neither throws.
    virtual void setMuted(const QString &roomId, bool muted) = 0;
    virtual QCoro::Task<> muteRoom(QString roomId) = 0;
    virtual QCoro::Task<> unmuteRoom(QString roomId) = 0;

    // Raises renameActiveRequestToken when a session is active; nothing otherwise.
    virtual void requestRenameActiveSession() = 0;
    // Only its changes mean something: each is one request to rename the active session.
    virtual qint64 renameActiveRequestToken() const = 0;

    // Why the last command could not reach the plug-in; none once cleared.
    virtual std::optional<QString> lastCommandError() const = 0;
    virtual void clearCommandError() = 0;

    // Whether the user asked for the next new session, cleared by reading it.
    virtual bool takePendingUserSessionCreate() = 0;

signals:
    void renameActiveRequestTokenChanged();
    void lastCommandErrorChanged();
};
