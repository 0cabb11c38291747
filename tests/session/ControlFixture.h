#pragma once

// What the tests of the control room share: the session fixture with a room directory that lists
// every room it knows (the real room-list rebuild is not what these tests are about), and control
// room events as the timeline intake hands them over.

#include "SessionTestFixture.h"

#include "session/ControlChannel.h"

#include <QJsonDocument>

// Lists the rooms in their order, with their pin and mute flags, and records each automatic
// opening with the room then waiting to be opened.
class ListingDirectory : public RoomDirectory
{
public:
    using RoomDirectory::RoomDirectory;

    void rebuildRooms() override
    {
        QList<RoomSummary> rows;
        for (const QString &roomId : roomOrder())
            rows.append({roomId, roomId, 0, pinnedRoomIds().contains(roomId), mutedRoomIds().contains(roomId)});
        setRooms(rows);
    }

    void autoOpenRoom() override { autoOpens.append(autoOpenRoomId()); }

    QList<std::optional<QString>> autoOpens;
};

struct ControlFixture {
    static inline const QString controlRoom = QStringLiteral("!control:fake.test");
    static inline const QString plugin = QStringLiteral("@plugin:fake.test");

    SessionFixture f;
    ListingDirectory *directory = nullptr;

    bool setUp()
    {
        if (!f.setUp())
            return false;
        MatrixSession::Options options;
        options.makeRoomDirectory = [this](GatewayConnection &connection, CryptoStoreAccess &cryptoStore) {
            auto made = std::make_unique<ListingDirectory>(connection, cryptoStore);
            directory = made.get();
            return made;
        };
        f.session = f.newSession(std::move(options));
        return true;
    }

    void tearDown()
    {
        directory = nullptr;
        f.tearDown();
    }

    ControlChannel &control() { return f.session->control(); }
    SessionCommands &sessions() { return f.session->sessions(); }

    // A connected session whose control room has the user and the plug-in as members.
    bool connectWithControlRoom(bool encrypted = true)
    {
        f.storeCredentials(f.credentials());
        if (!f.connectStored())
            return false;
        f.session->setControlRoomId(controlRoom);
        f.session->setIsWorkspaceReady(true);
        directory->setRoomMembers(controlRoom, {f.user, plugin});
        if (encrypted)
            directory->addEncryptedRoom(controlRoom);
        return true;
    }

    // Rooms listed in this order, the first one active.
    void listRooms(const QStringList &roomIds)
    {
        directory->setRoomOrder(roomIds);
        directory->rebuildRooms();
        if (!roomIds.isEmpty())
            f.session->setActiveRoomId(roomIds.first());
    }

    // An m.room.message with `content` as the intake hands it over: decrypted from an
    // "m.room.encrypted" event unless `outerType` says otherwise.
    static DecryptedRoomEvent controlEvent(const QJsonObject &content, const std::optional<QString> &sender = plugin,
                                           const QString &outerType = QStringLiteral("m.room.encrypted"))
    {
        DecryptedRoomEvent event;
        event.outer.type = outerType;
        event.outer.sender = sender;
        event.outer.eventId = QStringLiteral("$result");
        event.clear = QString::fromUtf8(
            QJsonDocument(QJsonObject{{"type", "m.room.message"}, {"content", content}}).toJson(QJsonDocument::Compact));
        return event;
    }

    void deliver(const QJsonObject &content) { control().handleControlEvent(controlRoom, controlEvent(content)); }

    static QJsonObject result(const QString &command, const QJsonObject &fields = {})
    {
        QJsonObject content = fields;
        content.insert("msgtype", "kestrel9.command_result");
        content.insert("command", command);
        return content;
    }

    // "METHOD path" of every request the session sent on its gateway connection whose path
    // starts with `prefix`.
    QStringList requests(const QString &prefix = QStringLiteral("/_matrix/client/v3/")) const
    {
        QStringList lines;
        for (const FakeGatewayRequest &request : f.gateway->requests())
            if (request.path.startsWith(prefix) && !request.path.contains(QStringLiteral("/keys/")))
                lines.append(request.method + QLatin1Char(' ') + request.path);
        return lines;
    }

    std::optional<FakeGatewayRequest> lastRequest(const QString &method, const QString &path) const
    {
        const QList<FakeGatewayRequest> all = f.gateway->requests();
        for (auto request = all.crbegin(); request != all.crend(); ++request)
            if (request->method == method && request->path == path)
                return *request;
        return std::nullopt;
    }

    QList<QVariantMap> propertiesOf(const QString &event) const
    {
        QList<QVariantMap> found;
        for (const RecordingAnalytics::Event &recorded : f.analytics->named(event))
            found.append(recorded.properties);
        return found;
    }
};
