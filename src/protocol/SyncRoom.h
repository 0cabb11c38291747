#pragma once

#include "protocol/SyncEvent.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One room of a sync frame, with what its required state says about it.
struct SyncRoom {
    QString id;
    std::optional<QString> name;
    std::optional<QString> roomKind;   // content "kind" of the last "kestrel9.room_kind" state event
    bool isSpace = false;
    bool isEncrypted = false;
    bool isInvite = false;             // the room object has "invite_state", whatever its value
    QStringList members;               // joined members' state keys, in event order, repeats kept
    std::optional<QString> statusState; // content "state" of the last "kestrel9.status" state event
    qint64 notificationCount = 0;
    QList<SyncEvent> timeline;
    QList<SyncEvent> requiredState;
    QList<SyncEvent> inviteState;      // the invitation's stripped state events (who invited, the room's name)
    bool isLimited = false;
    std::optional<QString> prevBatch;

    bool operator==(const SyncRoom &) const = default;

    static SyncRoom parseSyncRoom(const QString &id, const QJsonObject &object);
    // One room per entry whose value is an object; other entries are dropped. Empty when
    // `value` is not an object. The order of the list carries no meaning.
    static QList<SyncRoom> parseSyncRooms(const QJsonValue &value);

private:
    // Applies one required-state event, whose parsed object is `object`, to what the room knows.
    void applyStateEvent(const SyncEvent &event, const QJsonObject &object, std::optional<QString> &stateName);
};
