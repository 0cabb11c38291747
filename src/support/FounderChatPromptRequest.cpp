/*
 * Converts a prompt request to compact JSON and back for keeping between runs. Both directions
 * spell the same key names, so a key changed on one side alone would lose its field without an
 * error. Reading is all or nothing: one value of the wrong type discards the whole request.
 */
#include "support/FounderChatPromptRequest.h"

#include "protocol/StrictJson.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

template<typename T>
void writeOptional(QJsonObject &object, const QString &key, const std::optional<T> &value)
{
    // Tests presence, not the value: a disableWhatsApp of false is still written, so
    // {"disableWhatsApp":false,"source":"push"} reads back equal to what was stored.
    if (value)
        object.insert(key, *value);
}

} // namespace

QByteArray FounderChatPromptRequest::toJson() const
{
    QJsonObject object{{QStringLiteral("source"), source}};
    writeOptional(object, QStringLiteral("modalTitle"), modalTitle);
    writeOptional(object, QStringLiteral("modalBody"), modalBody);
    writeOptional(object, QStringLiteral("contactMessage"), contactMessage);
    writeOptional(object, QStringLiteral("disableWhatsApp"), disableWhatsApp);
    writeOptional(object, QStringLiteral("disableTelegram"), disableTelegram);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<FounderChatPromptRequest> FounderChatPromptRequest::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Valid JSON with an array at its top is turned away here as well as text that does not parse.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const std::optional<QString> source = StrictJson::requiredText(object, QStringLiteral("source"));
    if (!source)
        return std::nullopt;
    FounderChatPromptRequest request;
    request.source = *source;
    // The chain stops at the first field that cannot be read, leaving later ones unset; the
    // half-filled request is then dropped below.
    const bool read = StrictJson::readOptionalText(object, QStringLiteral("modalTitle"), request.modalTitle)
        && StrictJson::readOptionalText(object, QStringLiteral("modalBody"), request.modalBody)
        && StrictJson::readOptionalText(object, QStringLiteral("contactMessage"), request.contactMessage)
        && StrictJson::readOptionalBool(object, QStringLiteral("disableWhatsApp"), request.disableWhatsApp)
        && StrictJson::readOptionalBool(object, QStringLiteral("disableTelegram"), request.disableTelegram);
    if (!read)
        return std::nullopt;
    return request;
}
