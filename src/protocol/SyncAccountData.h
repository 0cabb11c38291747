#pragma once

#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <optional>

// What a frame's "account_data" extension says about pinned and muted rooms. An absent list
// means the frame says nothing about it; a present empty one means none are set.
class SyncAccountData
{
public:
    // The account-data event objects: "events", then "global" (when a list), then "global" › "events".
    static QList<QJsonObject> accountDataEvents(const QJsonObject &accountData);

    // From the first "kestrel9.session.prefs" event whose content "pinned" is an array of strings.
    static std::optional<QStringList> parsePinnedRoomIds(const QJsonObject &accountData);
    // From the first "m.push_rules" event with a list of room rules: the enabled rules whose
    // actions hold "dont_notify".
    static std::optional<QStringList> parseMutedRoomIds(const QJsonObject &accountData);

    // Drops empty ids and ids of 256 or more user-perceived characters, then repeats (the first stays).
    static QStringList sanitizeRoomIds(const QStringList &roomIds);

    // Longest room id kept, in user-perceived characters.
    static constexpr qsizetype maximumRoomIdLength = 255;

private:
    static std::optional<QString> mutedRoomId(const QJsonObject &rule);
    static bool isLongerThanMaximum(const QString &roomId);
};
