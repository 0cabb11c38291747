#pragma once

#include "core/TaskHandle.h"

#include <QByteArray>
#include <QImage>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class ImageCache;

// The image part of a message bubble. Its implicit size is the display box for the image's pixel
// size (read once per message key and byte count through ImageCache); it shows the decoded
// thumbnail (at most 840 px) filling the box with its aspect ratio kept, or a placeholder, both
// clipped to a rounded rectangle of 18 pt. A load runs when the item completes and whenever the
// load key (message id, "|", byte count) changes; a key already loaded, or being loaded, is not
// loaded again, so an image that failed to decode is not retried until its bytes change.
class BubbleImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    // The message key: the image caches' key.
    Q_PROPERTY(QString messageKey READ messageKey WRITE setMessageKey NOTIFY messageKeyChanged)
    // The message's `id` as text, the first half of the load key.
    Q_PROPERTY(QString messageId READ messageId WRITE setMessageId NOTIFY messageIdChanged)
    Q_PROPERTY(QByteArray imageData READ imageData WRITE setImageData NOTIFY imageDataChanged)
    Q_PROPERTY(QSizeF displaySize READ displaySize NOTIFY displaySizeChanged)
    Q_PROPERTY(bool showsImage READ showsImage NOTIFY imageLoaded)
    Q_PROPERTY(QString imageLoadKey READ imageLoadKey NOTIFY imageLoadKeyChanged)

public:
    static constexpr double maxPixelSize = 840;
    static constexpr qreal cornerRadius = 18;

    explicit BubbleImage(QQuickItem *parent = nullptr);
    ~BubbleImage() override;

    // "<message id>|<byte count>"; empty without image bytes.
    static QString loadKey(const QString &messageId, const QByteArray &imageData);

    const QString &messageKey() const { return m_messageKey; }
    void setMessageKey(const QString &key);
    const QString &messageId() const { return m_messageId; }
    void setMessageId(const QString &id);
    const QByteArray &imageData() const { return m_imageData; }
    void setImageData(const QByteArray &data);
    QSizeF displaySize() const { return m_displaySize; }
    bool showsImage() const { return !m_cachedImage.isNull(); }
    const QString &imageLoadKey() const { return m_imageLoadKey; }
    const QImage &cachedImage() const { return m_cachedImage; }

    // The cache used instead of the shared one (tests).
    void setImageCache(ImageCache *cache) { m_cache = cache; }

    void paint(QPainter *painter) override;

signals:
    void messageKeyChanged();
    void messageIdChanged();
    void imageDataChanged();
    void displaySizeChanged();
    void imageLoadKeyChanged();
    // A load ended; `showsImage` tells whether it gave an image.
    void imageLoaded();

protected:
    void componentComplete() override;

private:
    void inputsChanged();
    void updateDisplaySize();
    void loadImage();

    QString m_messageKey;
    QString m_messageId;
    QByteArray m_imageData;
    QSizeF m_displaySize;
    QImage m_cachedImage;
    QString m_imageLoadKey;
    ImageCache *m_cache;
    // Raised by every load started, so an answer that comes back after a newer load began is dropped.
    quint64 m_loadGeneration = 0;
    std::optional<TaskHandle> m_loadTask;
};
