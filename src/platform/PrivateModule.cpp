/*
 * Locates modules relative to the executable and resolves their entry points.
 */
#include "platform/PrivateModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dlfcn.h>

QString PrivateModule::path(const QString &fileName)
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../" K9_PRIVATE_LIB_DIR "/")
                           + fileName);
}

bool PrivateModule::open(const QString &path, std::initializer_list<const char *> names, void **entries, QString *error)
{
    // RTLD_NOW makes unresolved functions fail here rather than at a later call.
    void *handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error)
            *error = QString::fromLocal8Bit(::dlerror());
        return false;
    }
    // The caller's array needs room for as many pointers as there are names; after a failure its
    // contents must not be used.
    void **entry = entries;
    for (const char *name : names) {
        *entry = ::dlsym(handle, name);
        if (!*entry) {
            if (error)
                *error = QStringLiteral("%1 has no %2").arg(path, QString::fromLatin1(name));
            ::dlclose(handle);
            return false;
        }
        ++entry;
    }
    return true;
}
