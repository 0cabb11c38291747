/*
 * Turns a message's image bytes into a display size and a painted thumbnail. Changed properties
 * and the item's completion all lead to inputsChanged, which sizes the box first and then decides
 * whether to load. The load is a coroutine that leaves its result in m_cachedImage, where paint
 * picks it up. The load key stops repeated loads of the same input, and the generation counter
 * drops answers that have been overtaken.
 */
#include "chat/BubbleImage.h"

#include "chat/ImageCache.h"
#include "chat/MessageBubbleStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

BubbleImage::BubbleImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
    , m_cache(&ImageCache::shared())
{
    setAntialiasing(true);
    updateDisplaySize();
}

BubbleImage::~BubbleImage()
{
    if (m_loadTask)
        m_loadTask->cancel();
}

QString BubbleImage::loadKey(const QString &messageId, const QByteArray &imageData)
{
    // Only null data gives the empty key: "a1" with 2048 bytes gives "a1|2048", and empty but
    // non-null data gives "a1|0".
    if (imageData.isNull())
        return {};
    return messageId + u'|' + QString::number(imageData.size());
}

void BubbleImage::setMessageKey(const QString &key)
{
    if (m_messageKey == key)
        return;
    m_messageKey = key;
    emit messageKeyChanged();
    inputsChanged();
}

void BubbleImage::setMessageId(const QString &id)
{
    if (m_messageId == id)
        return;
    m_messageId = id;
    emit messageIdChanged();
    inputsChanged();
}

// QByteArray compares null and empty as equal, so nullness is compared separately; it decides
// between clearing and loading.
void BubbleImage::setImageData(const QByteArray &data)
{
    // The same bytes again (the view re-reads the record) start nothing new.
    if (m_imageData.isNull() == data.isNull() && m_imageData == data)
        return;
    m_imageData = data;
    emit imageDataChanged();
    inputsChanged();
}

void BubbleImage::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    inputsChanged();
}

void BubbleImage::inputsChanged()
{
    // Setters called while QML still assigns the initial properties stop here, so creation starts
    // one load from the full set of inputs.
    if (!isComponentComplete())
        return;
    updateDisplaySize();
    loadImage();
}

void BubbleImage::updateDisplaySize()
{
    std::optional<QSizeF> pixels;
    if (!m_imageData.isNull() && m_cache)
        pixels = m_cache->dimensions(m_messageKey, m_imageData);
    const QSizeF size = MessageBubbleStyle::imageDisplaySize(pixels);
    setImplicitSize(size.width(), size.height());
    if (size != m_displaySize) {
        m_displaySize = size;
        emit displaySizeChanged();
    }
}

void BubbleImage::loadImage()
{
    if (m_imageData.isNull()) {
        // Raising the generation makes a load still under way stale, so its answer cannot bring
        // the removed image back.
        ++m_loadGeneration;
        if (m_loadTask)
            m_loadTask->cancel();
        const bool had = !m_cachedImage.isNull();
        m_cachedImage = QImage();
        if (!m_imageLoadKey.isEmpty()) {
            m_imageLoadKey.clear();
            emit imageLoadKeyChanged();
        }
        if (had) {
            update();
            emit imageLoaded();
        }
        return;
    }
    const QString key = loadKey(m_messageId, m_imageData);
    if (key == m_imageLoadKey)
        return;
    m_imageLoadKey = key;
    emit imageLoadKeyChanged();
    // The previous thumbnail stays in place, and painted, until the new answer arrives.
    const quint64 generation = ++m_loadGeneration;
    if (m_loadTask)
        m_loadTask->cancel();
    // Decoding happens on the thread pool inside the cache; the answer is taken on this thread
    // only while this item, and this load, are still current.
    m_loadTask = TaskHandle::start("BubbleImage.loadImage",
                                   [self = QPointer<BubbleImage>(this), cache = m_cache, messageKey = m_messageKey,
                                    data = m_imageData, generation](CancelToken token) -> QCoro::Task<> {
                                       std::optional<QImage> image = co_await cache->image(messageKey, data,
                                                                                           maxPixelSize);
                                       // The item may be destroyed during the wait, so self is
                                       // tested before its generation is read.
                                       if (token.isCancelled() || !self || self->m_loadGeneration != generation)
                                           co_return;
                                       // No image from the cache becomes a null QImage, which
                                       // sends paint back to the placeholder.
                                       self->m_cachedImage = image.value_or(QImage());
                                       self->update();
                                       emit self->imageLoaded();
                                   });
}

void BubbleImage::paint(QPainter *painter)
{
    const QRectF box(0, 0, width(), height());
    if (box.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(box, cornerRadius, cornerRadius);
    if (m_cachedImage.isNull()) {
        painter->fillPath(clip, MessageBubbleStyle::imagePlaceholderColor());
        return;
    }
    painter->setClipPath(clip);
    // Fill the box, keeping the aspect ratio; what overflows is cut off by the clip.
    const QSizeF image = m_cachedImage.size();
    // The larger ratio covers both sides: a 400x400 image in a 200x100 box gets max(0.5, 0.25) =
    // 0.5, is drawn 200x200 from y = -50, and loses 50 at top and bottom.
    const qreal scale = std::max(box.width() / image.width(), box.height() / image.height());
    const QSizeF drawn = image * scale;
    const QRectF target(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2, drawn.width(),
                        drawn.height());
    painter->drawImage(target, m_cachedImage);
}
