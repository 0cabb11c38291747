#pragma once

#include <QByteArray>
#include <QString>

#include <variant>

// What one queued message carries: a text, an image or a voice note.
struct OutboxContent {
    struct Text {
        QString text;
    };
    struct Image {
        QByteArray data;
        QString mimeType;
    };
    struct Audio {
        QByteArray data;
        QString mimeType;
        qint64 durationMs = 0;
    };

    std::variant<Text, Image, Audio> value;
};
