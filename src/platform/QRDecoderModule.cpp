#include "platform/QRDecoderModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dlfcn.h>
#include <mutex>

namespace {

using NewDecoder = QRFrameDecoder *(*)();

std::mutex openGuard;
// Kept for the process once found, as the module is: decoders it made may outlive any caller.
NewDecoder newDecoder = nullptr;

} // namespace

QString QRDecoderModule::path()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath()
                           + QStringLiteral("/../" K9_PRIVATE_LIB_DIR "/" K9_QR_DECODER_MODULE_NAME));
}

std::shared_ptr<QRFrameDecoder> QRDecoderModule::createDecoder(QString *error)
{
    const std::lock_guard lock(openGuard);
    if (!newDecoder) {
        void *handle = ::dlopen(QFile::encodeName(path()).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            if (error)
                *error = QString::fromLocal8Bit(::dlerror());
            return nullptr;
        }
        newDecoder = reinterpret_cast<NewDecoder>(::dlsym(handle, "k9_new_qr_frame_decoder"));
        if (!newDecoder) {
            if (error)
                *error = path() + QStringLiteral(" has no decoder");
            ::dlclose(handle);
            return nullptr;
        }
    }
    return std::shared_ptr<QRFrameDecoder>(newDecoder());
}
