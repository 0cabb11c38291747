/*
 * Turns version texts into lists of numbers and compares those lists, so the order is numeric and
 * not alphabetical.
 */
#include "updates/VersionComparison.h"

#include <QChar>
#include <QStringView>

namespace {

qint64 leadingNumber(QStringView piece)
{
    // Numeric by the Unicode classification, so a run like "1٣" is taken whole and then read as
    // no number at all, rather than as 1.
    QString run;
    bool asciiOnly = true;
    // Walking whole code points keeps a numeric character stored as a surrogate pair in one piece,
    // so isNumber() can classify it.
    for (const char32_t codePoint : piece.toUcs4()) {
        if (!QChar::isNumber(codePoint))
            break;
        asciiOnly = asciiOnly && codePoint >= U'0' && codePoint <= U'9';
        run.append(QString::fromUcs4(&codePoint, 1));
    }
    if (run.isEmpty() || !asciiOnly)
        return 0;
    bool ok = false;
    const qint64 number = run.toLongLong(&ok);
    return ok ? number : 0;
}

} // namespace

QList<qint64> VersionComparison::components(const QString &version)
{
    QList<qint64> numbers;
    for (const QStringView piece : QStringView(version).split(u'.', Qt::SkipEmptyParts))
        numbers.append(leadingNumber(piece));
    return numbers;
}

std::strong_ordering VersionComparison::compareVersions(const QString &left, const QString &right)
{
    const QList<qint64> a = components(left);
    const QList<qint64> b = components(right);
    // For "1.2" against "1.2.1" the first two positions tie, then value() supplies 0 for the
    // missing third, and 0 < 1 makes the left one less.
    for (qsizetype i = 0; i < qMax(a.size(), b.size()); ++i) {
        const qint64 x = a.value(i, 0);
        const qint64 y = b.value(i, 0);
        if (x != y)
            return x <=> y;
    }
    return std::strong_ordering::equal;
}
