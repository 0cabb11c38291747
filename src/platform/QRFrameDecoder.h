#pragma once

#include <QImage>
#include <QString>

#include <optional>

// Finds a QR code in one video frame. Called on the frame thread only, one frame at a time.
class QRFrameDecoder
{
public:
    virtual ~QRFrameDecoder() = default;

    // The text of the first QR code found in `frame`; none when the frame holds no readable code,
    // or when the first code's content is not text. Further codes in the frame are not looked at.
    virtual std::optional<QString> firstPayload(const QImage &frame) = 0;
};
