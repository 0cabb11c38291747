#include "chat/ChatImageProvider.h"

#include "core/EventLoop.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQuickTextureFactory>
#include <QThread>

namespace {

class ChatImageResponse : public QQuickImageResponse
{
public:
    void finish(std::optional<QImage> image)
    {
        if (image)
            m_image = std::move(*image);
        else
            m_error = QStringLiteral("image unavailable");
        emit finished();
    }

    QQuickTextureFactory *textureFactory() const override
    {
        return m_image.isNull() ? nullptr : QQuickTextureFactory::textureFactoryForImage(m_image);
    }

    QString errorString() const override { return m_error; }

private:
    QImage m_image;
    QString m_error;
};

QCoro::Task<> load(QPointer<ChatImageResponse> response, ChatImageProvider::DataLookup lookup, ImageCache &cache,
                   QString messageKey)
{
    std::optional<QImage> image;
    if (const std::optional<QByteArray> data = lookup(messageKey))
        image = co_await cache.image(messageKey, *data, ChatImageProvider::bubbleMaxPixelSize);
    // Gone when the engine was torn down meanwhile; a cancelled response still wants its answer.
    if (response)
        response->finish(std::move(image));
}

} // namespace

QUrl ChatImageProvider::sourceUrl(const QString &messageKey, qsizetype byteCount)
{
    // Event ids may hold "/" and "+": the key travels percent-encoded as one path segment.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(messageKey));
    return QUrl(QLatin1String("image://") + providerId() + u'/' + encoded + u'/' + QString::number(byteCount));
}

std::optional<QString> ChatImageProvider::messageKeyFromId(const QString &id)
{
    const QStringList parts = id.split(u'/');
    bool isNumber = false;
    if (parts.size() != 2 || parts.at(0).isEmpty() || parts.at(1).toLongLong(&isNumber) < 0 || !isNumber)
        return std::nullopt;
    return QUrl::fromPercentEncoding(parts.at(0).toUtf8());
}

ChatImageProvider::ChatImageProvider(DataLookup lookup, ImageCache &cache)
    : m_lookup(std::move(lookup))
    , m_cache(cache)
{ }

QQuickImageResponse *ChatImageProvider::requestImageResponse(const QString &id, const QSize &)
{
    auto *response = new ChatImageResponse;
    // The response lives on the main thread with the caches, so it is deleted there too (Qt Quick
    // deletes it with deleteLater once it has finished) and the guard below is never raced.
    response->moveToThread(QCoreApplication::instance()->thread());
    const std::optional<QString> messageKey = messageKeyFromId(id);
    QPointer<ChatImageResponse> guard(response);
    postToEventLoop(
        [guard, messageKey, lookup = m_lookup, &cache = m_cache] {
            if (!guard)
                return;
            if (!messageKey) {
                guard->finish(std::nullopt);
                return;
            }
            load(guard, lookup, cache, *messageKey);
        },
        QCoreApplication::instance());
    return response;
}
