#include "platform/QRDecoderModule.h"

#include "platform/PrivateModule.h"

#include <mutex>

namespace {

using NewDecoder = QRFrameDecoder *(*)();

std::mutex openGuard;
// Kept for the process once found, as the module is: decoders it made may outlive any caller.
NewDecoder newDecoder = nullptr;

} // namespace

QString QRDecoderModule::path()
{
    return PrivateModule::path(QStringLiteral(K9_QR_DECODER_MODULE_NAME));
}

std::shared_ptr<QRFrameDecoder> QRDecoderModule::createDecoder(QString *error)
{
    const std::lock_guard lock(openGuard);
    if (!newDecoder) {
        void *entry = nullptr;
        if (!PrivateModule::open(path(), {"k9_new_qr_frame_decoder"}, &entry, error))
            return nullptr;
        newDecoder = reinterpret_cast<NewDecoder>(entry);
    }
    return std::shared_ptr<QRFrameDecoder>(newDecoder());
}
