/*
 * Reads the untyped push payload and turns it into typed answers: whether the push is silent,
 * which room it names, what a founder prompt asks for, and how to log it. Lookups go through
 * text() and aps(), which check the stored type first, so a field of the wrong type counts as
 * absent. Log summaries give keys, flags and lengths, not the alert's text.
 */
#include "app/PushPayload.h"

#include "core/LogWords.h"

#include <QStringList>


namespace {

const QString apsKey = QStringLiteral("aps");

bool isInteger(const QVariant &value)
{
    // Bool is left out on purpose of the list's effect: QVariant would convert true to 1, and a
    // boolean must not pass as an integer.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool isNumber(const QVariant &value)
{
    return isInteger(value) || value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

std::optional<QVariantMap> aps(const QVariantMap &userInfo)
{
    const QVariant value = userInfo.value(apsKey);
    // A missing key yields an invalid QVariant, whose type is no map, so absent and malformed
    // "aps" values end alike.
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

// An "aps" value as an optional: its text, or "nil" when absent.
QString apsValue(const std::optional<QVariantMap> &dictionary, const QString &key)
{
    if (!dictionary || !dictionary->contains(key))
        return orNil(std::nullopt);
    return orNil(dictionary->value(key).toString());
}

QString alertSummary(const std::optional<QVariantMap> &dictionary)
{
    if (!dictionary)
        return QStringLiteral("none");
    const QVariant alert = dictionary->value(QStringLiteral("alert"));
    if (alert.typeId() == QMetaType::QVariantMap) {
        const QVariantMap parts = alert.toMap();
        // A title "Hi" with the body "Hello" gives "dict(title_len=2,body_len=5)"; a missing part
        // counts as 0.
        return QStringLiteral("dict(title_len=%1,body_len=%2)")
            .arg(PushPayload::text(parts, QStringLiteral("title")).value_or(QString()).size())
            .arg(PushPayload::text(parts, QStringLiteral("body")).value_or(QString()).size());
    }
    if (alert.typeId() == QMetaType::QString)
        return QStringLiteral("string(len=%1)").arg(alert.toString().size());
    return QStringLiteral("none");
}

} // namespace

std::optional<QString> PushPayload::text(const QVariantMap &userInfo, const QString &key)
{
    const QVariant value = userInfo.value(key);
    // No conversion takes place: the number 5 gives none, not "5". An empty string is still a
    // text.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

bool PushPayload::isSilentPush(const QVariantMap &userInfo)
{
    const auto dictionary = aps(userInfo);
    if (!dictionary)
        return false;
    const QVariant available = dictionary->value(QStringLiteral("content-available"));
    // The integer 1 qualifies; true, "1" and the floating-point 1.0 do not.
    return isInteger(available) && available.toLongLong() == 1;
}

QString PushPayload::pushTypeWord(const QVariantMap &userInfo)
{
    // A missing or unknown type is reported as "message".
    return text(userInfo, QStringLiteral("type")) == founderPromptType ? QStringLiteral("founder_prompt")
                                                                      : QStringLiteral("message");
}

bool PushPayload::payloadFlag(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (isNumber(value))
        return value.toDouble() != 0;
    if (value.typeId() == QMetaType::QString) {
        // Case is ignored but spaces are not trimmed: "YES" is true, " yes" and "on" are false.
        const QString lowered = value.toString().toLower();
        return lowered == QLatin1String("true") || lowered == QLatin1String("1") || lowered == QLatin1String("yes");
    }
    return false;
}

std::optional<QString> PushPayload::roomId(const QVariantMap &userInfo)
{
    // Tried in this order, skipping empty values: an empty "room_id" with "roomId" set to "!a:b"
    // gives "!a:b".
    for (const char *key : {"room_id", "roomId", "matrix_room_id"}) {
        const auto room = text(userInfo, QString::fromLatin1(key));
        if (room && !room->isEmpty())
            return room;
    }
    return std::nullopt;
}

FounderChatPromptRequest PushPayload::founderPromptRequest(const QVariantMap &userInfo, const QString &defaultSource)
{
    FounderChatPromptRequest request;
    // The default replaces a missing or non-text source; an empty text is kept.
    request.source = text(userInfo, QStringLiteral("source")).value_or(defaultSource);
    request.modalTitle = text(userInfo, QStringLiteral("modal_title"));
    request.modalBody = text(userInfo, QStringLiteral("modal_body"));
    request.contactMessage = text(userInfo, QStringLiteral("contact_message"));
    // A missing flag reads as false, so a request made here has both flags set.
    request.disableWhatsApp = payloadFlag(userInfo.value(QStringLiteral("disable_whatsapp")));
    request.disableTelegram = payloadFlag(userInfo.value(QStringLiteral("disable_telegram")));
    return request;
}

QString PushPayload::sortedKeys(const QVariantMap &userInfo)
{
    // A QVariantMap keeps its keys sorted already.
    return userInfo.keys().join(QLatin1Char(','));
}

QString PushPayload::receivedLogLine(const QVariantMap &userInfo)
{
    const auto dictionary = aps(userInfo);
    // The values go into a single arg() call, which fills all places at once, so a "%1" inside a
    // payload key is not taken for a placeholder.
    return QStringLiteral("🔔 [push] remote notification received silent=%1 keys=%2 aps_keys=%3 badge=%4 "
                          "content_available=%5 mutable_content=%6 alert=%7")
        .arg(word(isSilentPush(userInfo)), sortedKeys(userInfo),
             dictionary ? sortedKeys(*dictionary) : QStringLiteral("none"),
             apsValue(dictionary, QStringLiteral("badge")), apsValue(dictionary, QStringLiteral("content-available")),
             apsValue(dictionary, QStringLiteral("mutable-content")), alertSummary(dictionary));
}
