#pragma once

#include "chat/ImageCache.h"

#include <QQuickAsyncImageProvider>
#include <QUrl>

#include <functional>
#include <optional>

// The image provider "chat" through which bubbles show message images:
// "image://chat/<message key>/<byte count>", made by sourceUrl(). The byte count only makes a new
// address when a message's image changes. The provider looks the bytes up by message key on the main
// thread and answers with ImageCache's thumbnail of at most 840 pixels; an image that cannot be had
// or decoded ends in an error, and the bubble keeps its placeholder. Images served here should not
// also be kept by the view's own pixmap cache (Image.cache: false): ImageCache is the one copy.
class ChatImageProvider : public QQuickAsyncImageProvider
{
public:
    // The message's image bytes, or none when the message or its image is gone. Called on the main thread.
    using DataLookup = std::function<std::optional<QByteArray>(const QString &messageKey)>;

    static constexpr double bubbleMaxPixelSize = 840;

    static QString providerId() { return QStringLiteral("chat"); }
    static QUrl sourceUrl(const QString &messageKey, qsizetype byteCount);
    // The message key named by an id (the address without "image://chat/"), when it is well formed.
    static std::optional<QString> messageKeyFromId(const QString &id);

    explicit ChatImageProvider(DataLookup lookup, ImageCache &cache = ImageCache::shared());

    // Called on Qt Quick's image loading thread.
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    DataLookup m_lookup;
    ImageCache &m_cache;
};
