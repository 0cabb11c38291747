#include "chat/ImageCache.h"

#include <QBuffer>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

std::optional<qint64> roundedPixelSize(double maxPixelSize)
{
    // 2^63 itself is out of range; every double below it converts exactly.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(maxPixelSize) || maxPixelSize >= limit || maxPixelSize < -limit)
        return std::nullopt;
    return static_cast<qint64>(std::llround(maxPixelSize));
}

// Fits `size` within a square of `maxSide`, keeping its aspect ratio; never enlarges.
QSize fitWithin(QSize size, int maxSide)
{
    const int longest = std::max(size.width(), size.height());
    if (longest <= maxSide)
        return size;
    const double scale = double(maxSide) / longest;
    return QSize(std::max(1, int(std::lround(size.width() * scale))),
                 std::max(1, int(std::lround(size.height() * scale))));
}

// A reader over bytes held in memory that decides the format from the content alone.
class BytesReader
{
public:
    explicit BytesReader(const QByteArray &data)
    {
        m_buffer.setData(data);
        m_buffer.open(QIODevice::ReadOnly);
        m_reader.setDevice(&m_buffer);
        m_reader.setDecideFormatFromContent(true);
    }

    QImageReader &reader() { return m_reader; }

private:
    QBuffer m_buffer;
    QImageReader m_reader;
};

} // namespace

ImageCache::ImageCache()
    : m_cache(imageCostLimit)
    , m_dimensionsCache(dimensionsCountLimit)
{ }

ImageCache &ImageCache::shared()
{
    static ImageCache instance;
    return instance;
}

QString ImageCache::dimensionKey(const QString &id, const QByteArray &data)
{
    return id + u'|' + QString::number(data.size());
}

std::optional<QString> ImageCache::imageKey(const QString &id, const QByteArray &data, double maxPixelSize)
{
    const std::optional<qint64> rounded = roundedPixelSize(maxPixelSize);
    if (!rounded)
        return std::nullopt;
    return dimensionKey(id, data) + u'|' + QString::number(*rounded);
}

std::optional<QSizeF> ImageCache::dimensions(const QString &id, const QByteArray &data)
{
    const QString key = dimensionKey(id, data);
    if (const CachedImageDimensions *cached = m_dimensionsCache.object(key))
        return cached->size;
    const std::optional<QSizeF> size = readPixelSize(data);
    if (size)
        m_dimensionsCache.insert(key, new CachedImageDimensions{*size});
    return size;
}

QCoro::Task<std::optional<QImage>> ImageCache::image(QString id, QByteArray data, double maxPixelSize)
{
    const std::optional<QString> key = imageKey(id, data, maxPixelSize);
    if (!key)
        co_return std::nullopt;
    if (const QImage *cached = m_cache.object(*key))
        co_return *cached;

    QFuture<std::optional<Thumbnail>> decoding = QtConcurrent::run(
        [data, maxPixelSize] { return decodeThumbnail(data, maxPixelSize); });
    const std::optional<Thumbnail> decoded = co_await decoding;
    if (!decoded)
        co_return std::nullopt;
    // A picture larger than the whole budget is returned but not kept (QCache refuses it).
    m_cache.insert(*key, new QImage(decoded->image), decoded->cost);
    co_return decoded->image;
}

std::optional<QSizeF> ImageCache::readPixelSize(const QByteArray &data)
{
    BytesReader bytes(data);
    const QSize size = bytes.reader().size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
    return QSizeF(size);
}

std::optional<ImageCache::Thumbnail> ImageCache::decodeThumbnail(const QByteArray &data, double maxPixelSize)
{
    const std::optional<qint64> rounded = roundedPixelSize(maxPixelSize);
    if (!rounded)
        return std::nullopt;
    const int maxSide = int(std::clamp<qint64>(*rounded, 1, std::numeric_limits<int>::max()));

    BytesReader bytes(data);
    QImageReader &reader = bytes.reader();
    // Pixels stay in the orientation they are stored in.
    reader.setAutoTransform(false);
    const QSize stored = reader.size();
    if (stored.isValid() && !stored.isEmpty()) {
        const QSize target = fitWithin(stored, maxSide);
        if (target != stored)
            reader.setScaledSize(target); // decoders that can scale while decoding (JPEG) do so
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    const QSize target = fitWithin(image.size(), maxSide);
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // One layout for every thumbnail, so the cost below is what the pixels really take.
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1.0);
    const qint64 cost = qint64(image.width()) * image.height() * 4;
    return Thumbnail{image, cost};
}
