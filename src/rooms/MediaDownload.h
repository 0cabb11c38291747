#pragma once

#include "protocol/InnerMessage.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

struct DecryptedRoomEvent;

// What a received image or voice note event says about its attachment, captured on the main
// thread when the event arrives, so that the download and the envelope need nothing else.
struct MediaDownload {
    QJsonObject file{}; // the encrypted attachment, passed on whole
    bool isAudio = false;
    QString messageId{}; // the event id, or a new upper-case UUID for an event without one
    SenderInfo sender{};
    QString mimeType{};
    qint64 durationMs = 0;
    qint64 ts = 0;

    // None without a "file" object: an attachment given only by an unencrypted "url" is not shown.
    // Members of the wrong JSON type count as absent; a fractional duration is cut toward zero,
    // and one that has no 64-bit integer value counts as absent (0).
    static std::optional<MediaDownload> describe(const QJsonObject &content, const DecryptedRoomEvent &event,
                                                 bool isOwn, bool isAudio, qint64 ts);

    // The envelope of the downloaded bytes: "image", or "audio" with its 48-bar waveform. Decodes
    // audio, so it runs away from the main thread; touches no shared state.
    InnerMessage envelope(const QByteArray &bytes) const;

    bool operator==(const MediaDownload &) const = default;
};
