#include "updates/UpdateArchive.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// "-rw-r--r-- user/group 1234 2026-12-01 10:00 name": type and permissions, owner, size (or a
// device's "major,minor"), date, time, then the name with whatever tar appends to it.
const QRegularExpression listingLine(QStringLiteral("^(.)[-rwxsStT]{9}\\S*\\s+\\S+\\s+\\S+\\s+\\S+\\s+\\S+\\s(.+)$"));

// A name tar prints for an entry: relative, and no component climbs out.
bool isContainedName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return !parts.isEmpty() && !parts.contains(QStringLiteral(".."));
}

AppError unsafe(const QString &name)
{
    return AppError::storage(QStringLiteral("archive has unsafe entry: ") + name);
}

} // namespace

std::optional<AppError> UpdateArchive::checkListing(const QByteArray &listing)
{
    const QStringList lines = QString::fromUtf8(listing).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return AppError::decode(QStringLiteral("archive listing unparseable: empty archive"));
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = listingLine.match(line);
        if (!match.hasMatch())
            return AppError::decode(QStringLiteral("archive listing unparseable: ") + line);
        const QChar type = match.captured(1).at(0);
        QString name = match.captured(2);
        if (type == QLatin1Char('l')) {
            // A name that itself holds " -> " cannot be told apart from its target: refused.
            const QStringList parts = name.split(QStringLiteral(" -> "));
            if (parts.size() != 2 || !isContainedName(parts[0]) || !linkStaysInside(parts[0], parts[1]))
                return unsafe(parts[0]);
            continue;
        }
        if (type != QLatin1Char('-') && type != QLatin1Char('d'))
            return unsafe(name); // hard links, devices, fifos, sockets
        if (type == QLatin1Char('d') && name.endsWith(QLatin1Char('/')))
            name.chop(1);
        if (name != QLatin1String(".") && !isContainedName(name))
            return unsafe(name);
    }
    return std::nullopt;
}

bool UpdateArchive::linkStaysInside(const QString &linkPath, const QString &target)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return false;
    // The link's own folder is where its target starts from.
    QStringList linkParts = linkPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    linkParts.removeAll(QStringLiteral("."));
    qsizetype depth = linkParts.size() - 1;
    for (const QString &part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            --depth;
        else if (part != QLatin1String("."))
            ++depth;
        if (depth < 0)
            return false;
    }
    return true;
}
