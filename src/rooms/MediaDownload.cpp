/*
 * Turns a received attachment event into a message envelope in two steps. The first reads
 * everything needed from the event's JSON into a plain value; the second combines that value with
 * the downloaded bytes. Because the value holds copies and the second step is const, the event
 * need not outlive the first.
 */
#include "rooms/MediaDownload.h"

#include "protocol/LenientJson.h"
#include "rooms/Waveform.h"
#include "session/DecryptedRoomEvent.h"

#include <QUuid>

std::optional<MediaDownload> MediaDownload::describe(const QJsonObject &content, const DecryptedRoomEvent &event,
                                                     bool isOwn, bool isAudio, qint64 ts)
{
    const std::optional<QJsonObject> file = LenientJson::object(content, QLatin1String("file"));
    // This is the only case that yields none; other missing members get a default below.
    if (!file)
        return std::nullopt;
    MediaDownload download;
    download.file = *file;
    download.isAudio = isAudio;
    // The argument of value_or is built on each call, so a UUID is made even when the event has an
    // id.
    download.messageId = event.outer.eventId.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (isOwn) {
        download.sender = SenderInfo{.role = SenderRole::App, .deviceId = currentDeviceId(), .deviceName = QString()};
    } else {
        // The sender's id serves as both device id and name; it is empty when the event names no
        // sender.
        const QString sender = event.outer.sender.value_or(QString());
        download.sender = SenderInfo{.role = SenderRole::Plugin, .deviceId = sender, .deviceName = sender};
    }
    const QJsonObject info = LenientJson::object(content, QLatin1String("info")).value_or(QJsonObject());
    download.mimeType = LenientJson::string(info, QLatin1String("mimetype"))
                            .value_or(isAudio ? QStringLiteral("audio/mp4") : QStringLiteral("image/jpeg"));
    // Only a number counts here; the sync records' reader would also take a digit string.
    const QJsonValue duration = info.value(QLatin1String("duration"));
    // For example, 2500.7 gives 2500, while the string "2500" gives 0.
    download.durationMs = duration.isDouble() ? LenientJson::jsonInteger(duration).value_or(0) : 0;
    download.ts = ts;
    return download;
}

InnerMessage MediaDownload::envelope(const QByteArray &bytes) const
{
    // Base64 makes 4 characters of every 3 bytes, so a 3 MB file becomes about 4 million
    // characters here.
    const QString base64 = QString::fromLatin1(bytes.toBase64());
    if (isAudio) {
        // The waveform is computed from the raw bytes, not from the Base64 text.
        return InnerMessage{.t = InnerMessageType::Audio,
                            .id = messageId,
                            .from = sender,
                            .body = InnerBody::audio(AudioBody{.dataBase64 = base64,
                                                               .mimeType = mimeType,
                                                               .durationMs = durationMs,
                                                               .waveform = Waveform::waveformFromAudio(
                                                                   bytes, Waveform::barCount)}),
                            .ts = ts};
    }
    return InnerMessage{.t = InnerMessageType::Image,
                        .id = messageId,
                        .from = sender,
                        .body = InnerBody::image(ImageBody{.dataBase64 = base64, .mimeType = mimeType}),
                        .ts = ts};
}
