#include "core/RuntimeFolder.h"

#include "core/AppPaths.h"

#include <QDir>
#include <QFileInfo>

QString RuntimeFolder::path(const QString &name)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(QStringLiteral("kestrel9/") + name);
    return QDir(AppPaths::cacheDirectory()).filePath(name);
}
