#pragma once

#include <QByteArray>
#include <QCache>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <QCoroTask>

#include <optional>

// What message bubbles need of an image's encoded bytes: its pixel size, read from the header alone
// so a bubble can be laid out before anything is decoded, and a decoded thumbnail of bounded size.
// Both are kept for the whole process in bounded caches (800 sizes; 64 MiB of decoded pixels) that
// evict the least recently used entry; failures are never kept, so the next call tries again.
// Decoding runs on Qt's global thread pool; everything else, the caches included, belongs to the
// main thread.
class ImageCache
{
public:
    struct CachedImageDimensions {
        QSizeF size;
    };

    struct Thumbnail {
        QImage image;
        qint64 cost; // bytes of decoded pixels: width × height × 4
    };

    static constexpr qint64 imageCostLimit = 67'108'864;
    static constexpr int dimensionsCountLimit = 800;

    ImageCache();
    ImageCache(const ImageCache &) = delete;
    ImageCache &operator=(const ImageCache &) = delete;

    static ImageCache &shared();

    // id + "|" + the byte count.
    static QString dimensionKey(const QString &id, const QByteArray &data);
    // id + "|" + the byte count + "|" + maxPixelSize rounded half away from zero; none when the size
    // is not a finite number within the 64-bit integer range.
    static std::optional<QString> imageKey(const QString &id, const QByteArray &data, double maxPixelSize);

    // Width × height in pixels, when the bytes are an image with a positive size.
    std::optional<QSizeF> dimensions(const QString &id, const QByteArray &data);
    // The image scaled down (never up) so neither side exceeds maxPixelSize, in its stored
    // orientation. Calls for the same key are not merged.
    QCoro::Task<std::optional<QImage>> image(QString id, QByteArray data, double maxPixelSize);

    static std::optional<QSizeF> readPixelSize(const QByteArray &data);
    // Runs on any thread.
    static std::optional<Thumbnail> decodeThumbnail(const QByteArray &data, double maxPixelSize);

    int imageCount() const { return int(m_cache.count()); }
    qint64 imageTotalCost() const { return m_cache.totalCost(); }
    int dimensionsCount() const { return int(m_dimensionsCache.count()); }

private:
    QCache<QString, QImage> m_cache;
    QCache<QString, CachedImageDimensions> m_dimensionsCache;
};
