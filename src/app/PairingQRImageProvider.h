#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QQmlEngine;

// Hands QML the QR image of a text: an Image whose source is source(payload) shows
// PairingQRImage::makePairingQRImage(payload), made anew at each request (Image's cache off).
// When no image can be made the Image ends in its error status and the view shows its placeholder.
class PairingQRImageProvider : public QQuickImageProvider
{
public:
    using Maker = std::function<std::optional<QImage>(const QString &payload)>;

    static inline const QString providerId = QStringLiteral("pairingqr");

    // `maker` stands in for the QR encoder in tests; the product's when empty.
    explicit PairingQRImageProvider(Maker maker = {});

    // Adds a provider to `engine` (which owns it) under providerId.
    static void install(QQmlEngine &engine, Maker maker = {});

    // The image address of `payload`. The payload travels base64url-encoded: a link's own "?"
    // and "/" would otherwise be read as parts of the image address.
    static QUrl source(const QString &payload);
    // The payload of an image id, the inverse of source(); none when the id is not one.
    static std::optional<QString> payloadOf(const QString &id);

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

private:
    Maker m_maker;
};
