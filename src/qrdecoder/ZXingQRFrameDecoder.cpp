// Reads the text of one QR code from a frame: the frame becomes 8-bit gray, ZXing decodes a view
// of those pixels, and a null frame, no valid code or binary content gives none. The define has to
// precede the ZXing header, which it switches to UTF-8 std::string text.
#define ZX_USE_UTF8 1
#include "qrdecoder/ZXingQRFrameDecoder.h"

#include <ZXing/ReadBarcode.h>

std::optional<QString> ZXingQRFrameDecoder::firstPayload(const QImage &frame)
{
    if (frame.isNull())
        return std::nullopt;
    const QImage luminance = frame.convertToFormat(QImage::Format_Grayscale8);
    // The view borrows the pixels, so luminance must outlive the read. The row stride is passed
    // because QImage pads rows to four bytes: a width of 5 takes 8.
    const ZXing::ImageView view(luminance.constBits(), luminance.width(), luminance.height(), ZXing::ImageFormat::Lum,
                                int(luminance.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    // ReadBarcode stops at the first code it finds.
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid() || result.contentType() == ZXing::ContentType::Binary)
        return std::nullopt;
    return QString::fromStdString(result.text());
}
