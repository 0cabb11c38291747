#pragma once

#include <QByteArray>
#include <QString>

// Writes gzip tar archives entry by entry, names and types exactly as given: what a real tar
// would refuse to create (absolute names, "..", devices, links out of the tree) included.
class TestTarball
{
public:
    enum class Type : char { File = '0', HardLink = '1', Symlink = '2', CharDevice = '3', Directory = '5', Fifo = '6' };

    void add(const QString &name, Type type, int mode, const QByteArray &content = {}, const QString &linkTarget = {});
    void addFile(const QString &name, const QByteArray &content, int mode = 0644) { add(name, Type::File, mode, content); }
    // The owner and group names the entries added from now on carry ("user" and "user" until then).
    void setOwnerNames(const QByteArray &owner, const QByteArray &group)
    {
        m_owner = owner;
        m_group = group;
    }

    // The gzip-compressed archive; `truncateTo` cuts the compressed bytes (a broken download).
    bool write(const QString &path, qsizetype truncateTo = -1) const;

private:
    QByteArray m_tar;
    QByteArray m_owner = "user";
    QByteArray m_group = "user";
};
