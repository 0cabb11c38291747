/*
 * Declares the session controls that forward to a session they only refer to, so that session has
 * to outlive them.
 */
#pragma once

#include "app/SessionControls.h"

// A forward declaration is enough here, since the class holds only a reference.
class MatrixSession;

// The session controls of the process's MatrixSession, which stays owned by the chat view model.
class MatrixSessionControls : public SessionControls
{
    Q_OBJECT

public:
    explicit MatrixSessionControls(MatrixSession &session, QObject *parent = nullptr);

    void renameSession(const QString &roomId, const QString &title) override;
    void deleteSession(const QString &roomId) override;
    void setPinned(const QString &roomId, bool pinned) override;
    void setMuted(const QString &roomId, bool muted) override;
    // The id is passed by value because a coroutine may still need it after the caller's string is
    // gone.
    QCoro::Task<> muteRoom(QString roomId) override;
    QCoro::Task<> unmuteRoom(QString roomId) override;
    void requestRenameActiveSession() override;
    qint64 renameActiveRequestToken() const override;
    std::optional<QString> lastCommandError() const override;
    void clearCommandError() override;
    // Not const, unlike the getters above: the call changes the state it reads.
    bool takePendingUserSessionCreate() override;

private:
    MatrixSession &m_session;
};
