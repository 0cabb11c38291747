#pragma once

#include <QImage>
#include <QVideoFrame>

// The frame's brightness as an 8-bit grey picture, which is all QR detection reads. YUV frames give
// their Y plane as it is and packed RGB is converted on the CPU; only other formats go through
// QVideoFrame::toImage, which may set up a GPU context on the calling thread.
QImage luminanceOf(QVideoFrame frame);
