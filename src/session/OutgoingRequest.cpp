/*
 * Turns the JSON written by the encryption engine into typed requests. listFromJson parses the
 * array and passes each object to fromJson, which checks the id and the kind and then reads the
 * fields that kind uses. Identifying fields go through requiredText, which throws when they are
 * absent, while bodies go through jsonText, which lets a missing one pass as empty text.
 */
#include "session/OutgoingRequest.h"

#include "core/AppError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

namespace {

// A body as JSON text: the engine writes objects, but a body it already holds as text is kept
// as it is. Anything else is an empty text, which does not read as JSON when the body is used.
QString jsonText(const QJsonValue &value)
{
    // Text is returned unquoted and unchanged; encoding it again would turn the object it holds
    // into a JSON string.
    if (value.isString())
        return value.toString();
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return {};
}

QString requiredText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // A missing key reads as an undefined value and fails this test as a number would; an empty
    // string passes.
    if (!value.isString())
        throw AppError::decode(QStringLiteral("outgoing request without \"%1\"").arg(key));
    return value.toString();
}

} // namespace

OutgoingRequest OutgoingRequest::fromJson(const QJsonObject &object)
{
    OutgoingRequest request;
    request.requestId = requiredText(object, QStringLiteral("request_id"));
    // A kind that is missing or not a whole number reads as 0 and then faces the same range check.
    const int kind = object.value(QLatin1String("kind")).toInt(0);
    // Checked as an integer before the cast. The test relies on KeysQuery and RoomMessage being
    // the lowest and highest kinds, so a kind added outside them must move these bounds.
    if (kind < int(Kind::KeysQuery) || kind > int(Kind::RoomMessage))
        throw AppError::decode(QStringLiteral("outgoing request of unknown kind %1").arg(kind));
    request.kind = Kind(kind);

    switch (request.kind) {
    case Kind::ToDevice:
        request.eventType = requiredText(object, QStringLiteral("event_type"));
        request.body = jsonText(object.value(QLatin1String("body")));
        break;
    case Kind::KeysUpload:
    case Kind::SignatureUpload:
        request.body = jsonText(object.value(QLatin1String("body")));
        break;
    case Kind::KeysQuery:
        // A missing list leaves `users` empty without an error, and an entry that is not a string
        // becomes an empty id.
        for (const QJsonValue &user : object.value(QLatin1String("users")).toArray())
            request.users.append(user.toString());
        break;
    case Kind::KeysClaim: {
        const QJsonObject users = object.value(QLatin1String("one_time_keys")).toObject();
        for (auto user = users.begin(); user != users.end(); ++user) {
            // The subscript creates the user's entry even when no device follows. {"u": {"d":
            // "alg"}} ends as oneTimeKeys["u"]["d"] = "alg", and {"u": {}} as "u" with an empty
            // map.
            QMap<QString, QString> &devices = request.oneTimeKeys[user.key()];
            const QJsonObject wanted = user.value().toObject();
            for (auto device = wanted.begin(); device != wanted.end(); ++device)
                devices.insert(device.key(), device.value().toString());
        }
        break;
    }
    case Kind::KeysBackup:
        request.version = requiredText(object, QStringLiteral("version"));
        request.rooms = jsonText(object.value(QLatin1String("rooms")));
        break;
    case Kind::RoomMessage:
        request.roomId = requiredText(object, QStringLiteral("room_id"));
        request.eventType = requiredText(object, QStringLiteral("event_type"));
        request.content = jsonText(object.value(QLatin1String("content")));
        break;
    }
    return request;
}

QList<OutgoingRequest> OutgoingRequest::listFromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw AppError::decode(QStringLiteral("outgoing requests are not a JSON array"));
    QList<OutgoingRequest> requests;
    for (const QJsonValue &entry : document.array()) {
        // One bad entry fails the whole call, including the requests already read; an empty array
        // gives an empty list.
        if (!entry.isObject())
            throw AppError::decode(QStringLiteral("outgoing request is not a JSON object"));
        requests.append(fromJson(entry.toObject()));
    }
    return requests;
}
