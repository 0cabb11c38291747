#pragma once

// Pictures of QR codes for the scanner's tests, drawn with libqrencode: a test that includes this
// links PkgConfig::QRENCODE.

#include <QImage>
#include <QPainter>
#include <QString>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <qrencode.h>

#include <cstring>

// `text` as a QR code (level M), 6 px a module inside a 4-module quiet zone, black on white.
inline QImage qrCodeImage(const QString &text)
{
    QRcode *code = QRcode_encodeString(text.toUtf8().constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code)
        return {};
    constexpr int scale = 6;
    constexpr int quiet = 4;
    const int side = (code->width + 2 * quiet) * scale;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if (!(code->data[y * code->width + x] & 1))
                continue;
            for (int dy = 0; dy < scale; ++dy) {
                uchar *line = image.scanLine((quiet + y) * scale + dy);
                std::memset(line + (quiet + x) * scale, 0, scale);
            }
        }
    }
    QRcode_free(code);
    return image;
}

// The codes side by side on one white picture, `gap` px apart, in reading order.
inline QImage qrCodesSideBySide(const QString &left, const QString &right, int gap = 40)
{
    const QImage first = qrCodeImage(left);
    const QImage second = qrCodeImage(right);
    QImage image(first.width() + gap + second.width(), qMax(first.height(), second.height()), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawImage(0, 0, first);
    painter.drawImage(first.width() + gap, 0, second);
    return image;
}

// `image` as a camera would deliver it, a video frame in memory: 32-bit BGRA, or grey in the
// luminance of NV12 (a Y plane, then a half-size plane of neutral chroma) or YUYV (packed, 2 bytes a
// pixel). Width and height should be even.
inline QVideoFrame videoFrameOf(const QImage &image,
                                QVideoFrameFormat::PixelFormat format = QVideoFrameFormat::Format_BGRA8888)
{
    QVideoFrame frame(QVideoFrameFormat(image.size(), format));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < image.height(); ++y) {
        uchar *line = frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0);
        switch (format) {
        case QVideoFrameFormat::Format_NV12:
            std::memcpy(line, grey.constScanLine(y), size_t(image.width()));
            break;
        case QVideoFrameFormat::Format_YUYV:
            for (int x = 0; x < image.width(); ++x) {
                line[2 * x] = grey.constScanLine(y)[x];
                line[2 * x + 1] = 128;
            }
            break;
        default:
            std::memcpy(line, argb.constScanLine(y), size_t(image.width()) * 4);
            break;
        }
    }
    if (format == QVideoFrameFormat::Format_NV12) {
        for (int y = 0; y < image.height() / 2; ++y)
            std::memset(frame.bits(1) + qsizetype(y) * frame.bytesPerLine(1), 128, size_t(frame.bytesPerLine(1)));
    }
    frame.unmap();
    return frame;
}
