#pragma once

// Reads QR codes back with zxing-cpp, for the tests that check what the add-device sheet draws.
// Only test programs that link zxing include it.

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <QImage>
#include <QString>

#include <optional>

struct DecodedQr {
    QString text;
    // The error correction level as zxing names it ("L", "M", "Q", "H").
    QString ecLevel;
};

// The one QR code in `image`, or none. `pure` says the image holds the code alone on its light
// border, as the encoder makes it; otherwise the code is searched for in the whole picture.
inline std::optional<DecodedQr> decodeQr(const QImage &image, bool pure = false)
{
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setIsPure(pure);
    hints.setTryHarder(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid())
        return std::nullopt;
    return DecodedQr{QString::fromStdString(result.text()), QString::fromStdString(result.ecLevel())};
}
