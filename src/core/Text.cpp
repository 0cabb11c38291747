/*
 * Decodes UTF-8 strictly and counts or cuts text at grapheme boundaries.
 */
#include "core/Text.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

std::optional<QString> Text::fromStrictUtf8(const QByteArray &bytes)
{
    // Stateless, so a sequence cut short at the end counts as an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

qsizetype Text::characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString Text::firstCharacters(const QString &text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (seen < count && finder.toNextBoundary() >= 0)
        ++seen;
    // With count 2, "abc" stops at position 2 and gives "ab"; "a" runs out first and is returned
    // whole.
    return seen < count ? text : text.left(finder.position());
}

QString Text::shownServerError(const QString &text)
{
    return firstCharacters(text, shownServerErrorLength);
}
