/*
 * Builds a tar archive in memory, one 512-byte header per entry plus padded content for files, and
 * compresses it through the gzip program when written. Headers are filled by hand at fixed
 * offsets, so names and link targets go in unchecked. write() leaves m_tar as it is, so entries
 * can still be added afterwards.
 */
#include "TestTarball.h"

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstring>

namespace {

// Zero-padded octal text with a closing NUL: mode 0644 at width 8 becomes "0000644". The value
// must fit in width - 1 digits.
void putOctal(char *field, int width, qint64 value)
{
    const QByteArray digits = QByteArray::number(value, 8).rightJustified(width - 1, '0');
    std::memcpy(field, digits.constData(), size_t(width - 1));
    field[width - 1] = '\0';
}

} // namespace

void TestTarball::add(const QString &name, Type type, int mode, const QByteArray &content, const QString &linkTarget)
{
    QByteArray header(512, '\0');
    char *h = header.data();
    // Cut to 99 bytes so that the 100-byte field keeps a closing NUL.
    const QByteArray encodedName = name.toUtf8().left(99);
    std::memcpy(h, encodedName.constData(), size_t(encodedName.size()));
    putOctal(h + 100, 8, mode);
    putOctal(h + 108, 8, 1000);
    putOctal(h + 116, 8, 1000);
    putOctal(h + 124, 12, type == Type::File ? content.size() : 0);
    putOctal(h + 136, 12, 1'700'000'000);
    h[156] = char(type);
    const QByteArray target = linkTarget.toUtf8().left(99);
    std::memcpy(h + 157, target.constData(), size_t(target.size()));
    // Six bytes take in the literal's NUL; the version after it has none.
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    std::memcpy(h + 265, m_owner.constData(), size_t(std::min<qsizetype>(m_owner.size(), 31)));
    std::memcpy(h + 297, m_group.constData(), size_t(std::min<qsizetype>(m_group.size(), 31)));
    // The checksum is taken with its own field as spaces.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    // Bytes are summed as unsigned, since a plain char may be negative for non-ASCII names.
    for (char byte : header)
        sum += quint8(byte);
    const QByteArray checksum = QByteArray::number(sum, 8).rightJustified(6, '0');
    std::memcpy(h + 148, checksum.constData(), 6);
    h[154] = '\0';
    h[155] = ' ';
    m_tar += header;
    if (type == Type::File) {
        m_tar += content;
        // Fills the last block: 700 bytes get 324 of padding, while 1024 get none thanks to the
        // outer modulo.
        m_tar += QByteArray((512 - content.size() % 512) % 512, '\0');
    }
}

bool TestTarball::write(const QString &path, qsizetype truncateTo) const
{
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-n")});
    if (!gzip.waitForStarted())
        return false;
    // Two zero blocks mark the end of the archive.
    gzip.write(m_tar + QByteArray(1024, '\0'));
    gzip.closeWriteChannel();
    if (!gzip.waitForFinished() || gzip.exitCode() != 0)
        return false;
    QByteArray compressed = gzip.readAllStandardOutput();
    if (truncateTo >= 0)
        compressed.truncate(truncateTo);
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(compressed) == compressed.size();
}
