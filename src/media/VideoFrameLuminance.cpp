/*
 * Extracts brightness from a video frame by mapping it into memory and choosing a path by pixel
 * format: copy the first plane, pick every second byte of packed YUV, or convert a format QImage
 * knows. When mapping fails or no path yields a picture, QVideoFrame::toImage() supplies the
 * result.
 */
#include "media/VideoFrameLuminance.h"

#include <QVideoFrameFormat>

QImage luminanceOf(QVideoFrame frame)
{
    if (!frame.map(QVideoFrame::ReadOnly))
        return frame.toImage();
    const int width = frame.width();
    const int height = frame.height();
    QImage grey;
    switch (frame.pixelFormat()) {
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YUV422P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_IMC1:
    case QVideoFrameFormat::Format_IMC2:
    case QVideoFrameFormat::Format_IMC3:
    case QVideoFrameFormat::Format_IMC4:
    case QVideoFrameFormat::Format_Y8:
        // The QImage only wraps the mapped memory, so copy() is needed for the pixels to outlive
        // unmap().
        grey = QImage(frame.bits(0), width, height, frame.bytesPerLine(0), QImage::Format_Grayscale8).copy();
        break;
    case QVideoFrameFormat::Format_YUYV:
    case QVideoFrameFormat::Format_UYVY: {
        // Two bytes a pixel; Y is the first of them in YUYV and the second in UYVY.
        const int offset = frame.pixelFormat() == QVideoFrameFormat::Format_UYVY ? 1 : 0;
        grey = QImage(width, height, QImage::Format_Grayscale8);
        for (int y = 0; y < height; ++y) {
            // Steps by bytesPerLine, as rows may be padded beyond 2 * width. In UYVY, pixel 3 is
            // read from byte 2 * 3 + 1 = 7 of its row.
            const uchar *in = frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0) + offset;
            uchar *out = grey.scanLine(y);
            for (int x = 0; x < width; ++x)
                out[x] = in[2 * x];
        }
        break;
    }
    default: {
        const QImage::Format format = QVideoFrameFormat::imageFormatFromPixelFormat(frame.pixelFormat());
        if (format != QImage::Format_Invalid)
            grey = QImage(frame.bits(0), width, height, frame.bytesPerLine(0), format).convertToFormat(QImage::Format_Grayscale8);
        break;
    }
    }
    frame.unmap();
    // Still null when the format has no QImage counterpart.
    return grey.isNull() ? frame.toImage() : grey;
}
