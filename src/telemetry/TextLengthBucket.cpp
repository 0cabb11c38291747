#include "telemetry/TextLengthBucket.h"

#include <QTextBoundaryFinder>

namespace {

// Extended grapheme clusters: what a reader sees as one character.
qsizetype userPerceivedLength(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

QString textLengthBucket(const QString &text)
{
    const qsizetype count = userPerceivedLength(text);
    if (count >= 1 && count <= 20)
        return QStringLiteral("1_20");
    if (count >= 21 && count <= 80)
        return QStringLiteral("21_80");
    if (count >= 81 && count <= 300)
        return QStringLiteral("81_300");
    return QStringLiteral("301_plus");
}
