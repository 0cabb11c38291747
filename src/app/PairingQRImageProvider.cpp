#include "app/PairingQRImageProvider.h"

#include "app/PairingQRImage.h"

#include <QQmlEngine>

namespace {

// Shared by both directions, which must agree. This alphabet has no "/", "+" or "=" that a URL
// could misread.
constexpr auto base64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

} // namespace

PairingQRImageProvider::PairingQRImageProvider(Maker maker)
    : QQuickImageProvider(QQuickImageProvider::Image)
    , m_maker(maker ? std::move(maker) : Maker(&PairingQRImage::makePairingQRImage))
{ }

void PairingQRImageProvider::install(QQmlEngine &engine, Maker maker)
{
    engine.addImageProvider(providerId, new PairingQRImageProvider(std::move(maker)));
}

QUrl PairingQRImageProvider::source(const QString &payload)
{
    return QUrl(QStringLiteral("image://") + providerId + QLatin1Char('/')
                + QString::fromLatin1(payload.toUtf8().toBase64(base64Url)));
}

std::optional<QString> PairingQRImageProvider::payloadOf(const QString &id)
{
    // Without the abort flag Qt would skip foreign characters and decode the rest, so a damaged id
    // would yield a different payload.
    const auto decoded = QByteArray::fromBase64Encoding(id.toLatin1(), base64Url | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return QString::fromUtf8(*decoded);
}

QImage PairingQRImageProvider::requestImage(const QString &id, QSize *size, const QSize &)
{
    // The image keeps its own size, 12 pixels per module; the view fits it into its frame.
    const std::optional<QString> payload = payloadOf(id);
    const std::optional<QImage> image = payload ? m_maker(*payload) : std::nullopt;
    if (!image)
        return {};
    if (size)
        *size = image->size();
    return *image;
}
