#pragma once

// Header-only: only tests that link the rooms library include it.

#include "rooms/SessionApi.h"
#include "session/OutboxItem.h"

#include "TestGate.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <memory>
#include <optional>

// A scriptable stand-in for the session, for tests of the room model. It records every call in
// `calls` (in order, e.g. "selectRoom !a"), keeps what was queued, and answers from the fields the
// test sets. The test emits the session's reports itself: emit fake.roomEvent(...).
//
// selectRoom behaves like the session's: it makes the room active and reports it, also when it
// already was. connectGateway and signOut finish at once.
class FakeSessionApi : public SessionApi
{
public:
    // --- What the room model asked for ---
    QStringList calls;
    QList<OutboxItem> enqueued;
    // Every call is also appended here; a test that hands the same list to its other recorders
    // sees the order of the session's calls among their effects.
    std::shared_ptr<QStringList> journal = std::make_shared<QStringList>();

    // --- Answers ---
    // Attachment bytes by the "url" of the file object; a missing url gives none.
    QHash<QString, QByteArray> attachments;
    // Downloads of these urls wait until the test opens their gate, then answer as above.
    QHash<QString, std::shared_ptr<Gate>> downloadGates;

    std::shared_ptr<ModelContext> modelContext() const override { return m_context; }
    void setModelContext(std::shared_ptr<ModelContext> context) override
    {
        record(QStringLiteral("setModelContext"));
        m_context = std::move(context);
    }

    QCoro::Task<> restoreFromDisk() override
    {
        record(QStringLiteral("restoreFromDisk"));
        co_return;
    }

    QCoro::Task<> connectGateway() override
    {
        record(QStringLiteral("connectGateway"));
        co_return;
    }

    void selectRoom(const QString &roomId) override
    {
        record(QStringLiteral("selectRoom ") + roomId);
        setActiveRoom(roomId);
        emit activeRoomChange(roomId);
    }

    QCoro::Task<> signOut() override
    {
        record(QStringLiteral("signOut"));
        co_return;
    }

    QList<RoomSummary> rooms() const override { return m_rooms; }
    std::optional<QString> activeRoomId() const override { return m_activeRoomId; }
    bool isWorkspaceReady() const override { return m_workspaceReady; }

    void requestNewSession(const std::optional<QString> &title) override
    {
        record(QStringLiteral("requestNewSession ") + title.value_or(QStringLiteral("nil")));
    }

    void enqueueOutbox(OutboxContent content, const QString &roomId, const QString &localId) override
    {
        record(QStringLiteral("enqueueOutbox ") + localId);
        enqueued.append(OutboxItem{localId, roomId, std::move(content)});
    }

    QCoro::Task<std::optional<QByteArray>> downloadAttachment(QJsonObject file) override
    {
        const QString url = file.value(QStringLiteral("url")).toString();
        record(QStringLiteral("downloadAttachment ") + url);
        if (const std::shared_ptr<Gate> gate = downloadGates.value(url))
            co_await GateAwaiter{gate.get()};
        if (!attachments.contains(url))
            co_return std::nullopt;
        co_return attachments.value(url);
    }

    QCoro::Task<> sendReadReceipt(QString roomId, QString eventId) override
    {
        record(QStringLiteral("sendReadReceipt ") + roomId + QLatin1Char(' ') + eventId);
        co_return;
    }

    // --- Scripting the session's state; each reports a change like the session does ---

    void setRooms(const QStringList &roomIds)
    {
        QList<RoomSummary> rooms;
        for (const QString &id : roomIds)
            rooms.append(RoomSummary{.id = id, .name = id});
        setRoomSummaries(rooms);
    }

    // Rows with their names, unread counts and marks.
    void setRoomSummaries(const QList<RoomSummary> &rooms)
    {
        if (rooms == m_rooms)
            return;
        m_rooms = rooms;
        emit roomsChanged();
    }

    void setActiveRoom(const std::optional<QString> &roomId)
    {
        if (roomId == m_activeRoomId)
            return;
        m_activeRoomId = roomId;
        emit activeRoomIdChanged();
    }

    void setWorkspaceReady(bool ready)
    {
        if (ready == m_workspaceReady)
            return;
        m_workspaceReady = ready;
        emit isWorkspaceReadyChanged();
    }

private:
    void record(const QString &call)
    {
        calls.append(call);
        journal->append(call);
    }

    std::shared_ptr<ModelContext> m_context;
    QList<RoomSummary> m_rooms;
    std::optional<QString> m_activeRoomId;
    bool m_workspaceReady = false;
};
