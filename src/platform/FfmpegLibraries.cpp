#include "platform/FfmpegLibraries.h"

#include <QLibrary>

#include <memory>

namespace {

struct Outcome {
    std::unique_ptr<FfmpegLibraries> libraries;
    QString error;
};

// Looks `name` up in `library` into `slot`; false with `error` when it is not there.
template<class Function>
bool resolve(QLibrary &library, const char *name, Function &slot, QString &error)
{
    slot = reinterpret_cast<Function>(library.resolve(name));
    if (!slot)
        error = QStringLiteral("%1 has no %2").arg(library.fileName(), QLatin1String(name));
    return slot != nullptr;
}

// The library of `name` with the soname's major version `major`; false with `error` when it does not
// load. It stays loaded for the life of the process.
bool openLibrary(QLibrary &library, const char *name, int major, QString &error)
{
    library.setFileNameAndVersion(QString::fromLatin1(name), major);
    if (!library.load())
        error = library.errorString();
    return library.isLoaded();
}

#define K9_FROM_AVUTIL(name) &&resolve(avutil, #name, table.name, error)
#define K9_FROM_SWRESAMPLE(name) &&resolve(swresample, #name, table.name, error)
#define K9_FROM_AVCODEC(name) &&resolve(avcodec, #name, table.name, error)
#define K9_FROM_AVFORMAT(name) &&resolve(avformat, #name, table.name, error)

bool loadInto(FfmpegLibraries &table, QString &error)
{
    // In the order the libraries depend on each other. A QLibrary going out of scope leaves its
    // library loaded.
    QLibrary avutil, swresample, avcodec, avformat;
    return openLibrary(avutil, "avutil", LIBAVUTIL_VERSION_MAJOR, error)
        && openLibrary(swresample, "swresample", LIBSWRESAMPLE_VERSION_MAJOR, error)
        && openLibrary(avcodec, "avcodec", LIBAVCODEC_VERSION_MAJOR, error)
        && openLibrary(avformat, "avformat", LIBAVFORMAT_VERSION_MAJOR, error)
        K9_FFMPEG_AVUTIL_FUNCTIONS(K9_FROM_AVUTIL) K9_FFMPEG_SWRESAMPLE_FUNCTIONS(K9_FROM_SWRESAMPLE)
        K9_FFMPEG_AVCODEC_FUNCTIONS(K9_FROM_AVCODEC) K9_FFMPEG_AVFORMAT_FUNCTIONS(K9_FROM_AVFORMAT);
}

#undef K9_FROM_AVUTIL
#undef K9_FROM_SWRESAMPLE
#undef K9_FROM_AVCODEC
#undef K9_FROM_AVFORMAT

Outcome loadAll()
{
    Outcome outcome;
    auto table = std::make_unique<FfmpegLibraries>();
    if (loadInto(*table, outcome.error))
        outcome.libraries = std::move(table);
    return outcome;
}

} // namespace

const FfmpegLibraries *FfmpegLibraries::load(QString &error)
{
    static const Outcome outcome = loadAll();
    error = outcome.error;
    return outcome.libraries.get();
}
