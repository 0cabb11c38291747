/*
 * Encodes a text as a QR code and paints it, module by module, into a greyscale image.
 */
#include "app/PairingQRImage.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>

std::optional<QImage> PairingQRImage::makePairingQRImage(const QString &payload)
{
    const QByteArray bytes = payload.toUtf8();
    // Byte mode for the whole text, whatever it holds; version 0 lets the library pick the smallest.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    // The encoder returns null on failure; the fields read below need a real code.
    if (!code)
        return std::nullopt;

    // The border counts on both sides: a code 21 modules wide gives 23 modules, so an image of 276
    // × 276 pixels.
    const int modules = code->width + 2 * borderModules;
    QImage image(modules * pixelsPerModule, modules * pixelsPerModule, QImage::Format_Grayscale8);
    if (image.isNull())
        return std::nullopt;
    // A new QImage holds undefined pixels, and the loop writes just the dark modules, so the
    // border and light modules get their white here.
    image.fill(Qt::white);
    for (int row = 0; row < code->width; ++row) {
        for (int column = 0; column < code->width; ++column) {
            // The lowest bit of each module's byte says dark.
            if (!(code->data[row * code->width + column] & 1))
                continue;
            const int top = (row + borderModules) * pixelsPerModule;
            const int left = (column + borderModules) * pixelsPerModule;
            // One byte is one pixel in this format, so `left` serves as a byte offset into the
            // row.
            for (int y = top; y < top + pixelsPerModule; ++y)
                std::fill_n(image.scanLine(y) + left, pixelsPerModule, uchar(0));
        }
    }
    return image;
}
