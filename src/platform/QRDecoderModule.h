#pragma once

#include "platform/QRFrameDecoder.h"

#include <QString>

#include <memory>

// The QR decoder lives in a module of its own (zxing-cpp and our decoder over it), opened when the
// first scanner starts rather than with the application: most runs never scan a code. The module is
// found beside the executable's folder, as installed. Opened once for the process; a module that
// cannot be opened is tried again by a later call.
class QRDecoderModule
{
public:
    QRDecoderModule() = delete;

    // Where the module is looked for.
    static QString path();

    // A decoder from the module; none when it cannot be opened, with the reason in `error`.
    static std::shared_ptr<QRFrameDecoder> createDecoder(QString *error = nullptr);
};
