#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

// The bytes of a one-colour image of `size` in an image file format ("PNG", "JPEG"), as a message
// would carry them.
inline QByteArray encodedImage(QSize size, const char *format, QColor fill = QColor(40, 120, 200))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(fill);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}
