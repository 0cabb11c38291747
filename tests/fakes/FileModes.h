#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/stat.h>

// Reads and sets the permission bits of files and folders, as a test arranges or checks them.
struct FileModes {
    // The permission bits of `path` itself (a link is not followed); -1 when it does not exist.
    static int of(const QString &path)
    {
        struct stat info = {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return -1;
        return int(info.st_mode & 07777);
    }

    static bool set(const QString &path, int mode)
    {
        return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
    }

    // Creates the folder (and missing parents) and gives it `mode`.
    static bool makeFolder(const QString &path, int mode) { return QDir().mkpath(path) && set(path, mode); }

    // Writes `content` to the file and gives it `mode`.
    static bool makeFile(const QString &path, const QByteArray &content, int mode)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && set(path, mode);
    }
};
