/*
 * Writes one verbose log line per to-device event, for a whole batch given as JSON text or for a
 * single event object. The batch form checks the shape first and then passes each event to the
 * single form, which picks out a fixed set of fields. Input of another shape is dropped silently.
 */
#include "session/CryptoEventSummary.h"

#include "core/AppLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <optional>

namespace {

// A value of another type counts as missing: a number gives the fallback, while an empty string is
// kept.
QString textOr(const QJsonObject &object, const QString &key, const QString &fallback)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

// An array counts only when every element is an object.
std::optional<QJsonArray> objectArray(const QJsonValue &value)
{
    // An empty array passes and is returned empty, which differs from no result; [{}, 3] is
    // refused as a whole.
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return std::nullopt;
    }
    return array;
}

} // namespace

void CryptoEventSummary::logEventSummary(const QString &label, const QJsonObject &event)
{
    if (!AppLog::isVerbose())
        return;
    const QString type = textOr(event, QStringLiteral("type"), QStringLiteral("?"));
    const QString sender = textOr(event, QStringLiteral("sender"), QStringLiteral("?"));
    // A missing or non-object content reads as an empty one: every content field becomes "-".
    const QJsonObject content = event.value(QStringLiteral("content")).toObject();
    const QString dash = QStringLiteral("-");
    // The texts go into one arg() call, which fills all places at once, so a "%2" inside an
    // event's field is not taken for a placeholder.
    AppLog::debug(QStringLiteral("🔑 %1 type=%2 sender=%3 alg=%4 sender_key=%5 room=%6 session=%7")
                      .arg(label, type, sender, textOr(content, QStringLiteral("algorithm"), dash),
                           textOr(content, QStringLiteral("sender_key"), dash),
                           textOr(content, QStringLiteral("room_id"), dash),
                           textOr(content, QStringLiteral("session_id"), dash)));
}

void CryptoEventSummary::logToDeviceSummaries(const QString &label, const QString &toDeviceJson)
{
    // Parsed even when verbose logging is off; only the lines are skipped then.
    if (!toDeviceJson.isValidUtf16())
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(toDeviceJson.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return;

    std::optional<QJsonArray> events;
    if (document.isObject())
        events = objectArray(document.object().value(QStringLiteral("events")));
    // Reached with a bare array, or with an object whose "events" was refused; the latter is no
    // array, so nothing is logged for it.
    if (!events && document.isArray())
        events = objectArray(QJsonValue(document.array()));
    if (!events)
        return;
    for (const QJsonValue &event : *events)
        logEventSummary(label, event.toObject());
}
