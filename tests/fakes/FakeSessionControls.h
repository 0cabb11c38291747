#pragma once

// Header-only: only tests that link the app library include it.

#include "app/SessionControls.h"

#include "TestGate.h"

#include <QStringList>

#include <memory>

// A scriptable stand-in for the session controls: every call is written to `calls` (and the
// shared `journal`), e.g. "renameSession !a| x " with the title between "|" and the end. The
// test sets the command error, raises the rename token and the user-create flag like the session.
// muteRoom and unmuteRoom wait for `pushRuleGate` when one is set, then, when `pushRuleFails`,
// set the local flag back as the session does after a failed push-rule write.
class FakeSessionControls : public SessionControls
{
public:
    QStringList calls;
    std::shared_ptr<QStringList> journal = std::make_shared<QStringList>();
    std::shared_ptr<Gate> pushRuleGate;
    bool pushRuleFails = false;
    bool pendingUserSessionCreate = false;

    void renameSession(const QString &roomId, const QString &title) override
    {
        record(QStringLiteral("renameSession ") + roomId + QLatin1Char('|') + title);
    }
    void deleteSession(const QString &roomId) override { record(QStringLiteral("deleteSession ") + roomId); }
    void setPinned(const QString &roomId, bool pinned) override
    {
        record(QStringLiteral("setPinned ") + roomId + (pinned ? QStringLiteral(" true") : QStringLiteral(" false")));
    }
    void setMuted(const QString &roomId, bool muted) override
    {
        record(QStringLiteral("setMuted ") + roomId + (muted ? QStringLiteral(" true") : QStringLiteral(" false")));
    }
    QCoro::Task<> muteRoom(QString roomId) override { return writePushRule(std::move(roomId), true); }
    QCoro::Task<> unmuteRoom(QString roomId) override { return writePushRule(std::move(roomId), false); }

    void requestRenameActiveSession() override
    {
        record(QStringLiteral("requestRenameActiveSession"));
        raiseRenameToken();
    }
    qint64 renameActiveRequestToken() const override { return m_renameToken; }

    std::optional<QString> lastCommandError() const override { return m_error; }
    void clearCommandError() override
    {
        record(QStringLiteral("clearCommandError"));
        setCommandError(std::nullopt);
    }

    bool takePendingUserSessionCreate() override { return std::exchange(pendingUserSessionCreate, false); }

    // --- Scripting, each reported like the session reports it ---
    void raiseRenameToken()
    {
        ++m_renameToken;
        emit renameActiveRequestTokenChanged();
    }
    void setCommandError(std::optional<QString> error)
    {
        if (error == m_error)
            return;
        m_error = std::move(error);
        emit lastCommandErrorChanged();
    }

private:
    QCoro::Task<> writePushRule(QString roomId, bool muted)
    {
        record((muted ? QStringLiteral("muteRoom ") : QStringLiteral("unmuteRoom ")) + roomId);
        if (pushRuleGate)
            co_await GateAwaiter{pushRuleGate.get()};
        if (pushRuleFails)
            setMuted(roomId, !muted);
    }

    void record(const QString &call)
    {
        calls.append(call);
        journal->append(call);
    }

    qint64 m_renameToken = 0;
    std::optional<QString> m_error;
};
