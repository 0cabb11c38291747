#pragma once

#include <QImage>
#include <QString>

#include <optional>

// The QR image of the add-device sheet: the payload's UTF-8 bytes at error correction level M,
// each module 12 × 12 pixels, black on white with a light border one module wide (the white card
// the sheet puts around it gives the rest of the quiet zone).
class PairingQRImage
{
public:
    static constexpr int pixelsPerModule = 12;
    static constexpr int borderModules = 1;

    // None when the payload cannot be encoded (for instance, longer than a QR code holds).
    static std::optional<QImage> makePairingQRImage(const QString &payload);

    PairingQRImage() = delete;
};
