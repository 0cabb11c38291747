// Arbitrary bytes as an update archive: the reader that checks every header before anything of an
// archive is written. Besides crashes, hangs and sanitizer reports, an archive it accepts that
// breaks one of its promises (below) stops the run.

#include "updates/UpdateArchive.h"

#include <QByteArray>
#include <QSet>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool holds, const char *promise)
{
    if (!holds) {
        std::fprintf(stderr, "broken promise: %s\n", promise);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const UpdateArchive::Listing listing = UpdateArchive::inspect(bytes);
    const auto *entries = std::get_if<QList<UpdateArchive::Entry>>(&listing);
    if (!entries)
        return 0;
    check(!entries->isEmpty(), "an accepted archive holds an entry");
    QSet<QString> names;
    for (const UpdateArchive::Entry &entry : *entries) {
        if (entry.path.isEmpty()) {
            check(entry.kind == UpdateArchive::Kind::Folder, "only a folder stands for the top of the tree");
            continue;
        }
        check(!entry.path.startsWith(QLatin1Char('/')), "names are relative");
        const QStringList parts = entry.path.split(QLatin1Char('/'));
        for (const QString &part : parts)
            check(!part.isEmpty() && part != QLatin1String(".") && part != QLatin1String(".."),
                  "names have no empty, \".\" or \"..\" part");
        check(!names.contains(entry.path), "no name comes twice");
        names.insert(entry.path);
        check(entry.ownerBits >= 0 && entry.ownerBits <= 7, "owner bits are 0..7");
        if (entry.kind == UpdateArchive::Kind::File)
            check(entry.size >= 0, "file sizes are not negative");
        if (entry.kind == UpdateArchive::Kind::Symlink)
            check(UpdateArchive::linkStaysInside(entry.path, entry.linkTarget), "symlinks stay inside the tree");
    }
    return 0;
}
