#pragma once

#include "platform/QRFrameDecoder.h"

// QR detection with zxing-cpp on the frame's luminance, QR codes only.
class ZXingQRFrameDecoder : public QRFrameDecoder
{
public:
    std::optional<QString> firstPayload(const QImage &frame) override;
};
