/*
 * Decides whether a text is nothing but tool-call lines by narrowing from text to line to word.
 * One ordinary line is enough to keep the whole text, and no state is carried between calls.
 */
#include "rooms/ToolTranscript.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// LF, VT, FF, CR (and so CR LF), NEL, LS and PS.
const QRegularExpression &lineBreaks()
{
    static const QRegularExpression breaks(QStringLiteral("[\\n\\x{000B}\\x{000C}\\r\\x{0085}\\x{2028}\\x{2029}]"));
    return breaks;
}

} // namespace

namespace ToolTranscript {

bool isToolTranscript(const QString &text)
{
    bool anyLine = false;
    // CR LF counts as two breaks; the empty piece between them is skipped.
    for (const QString &piece : text.split(lineBreaks(), Qt::SkipEmptyParts)) {
        const QString line = piece.trimmed();
        if (line.isEmpty())
            continue;
        if (!isToolTranscriptLine(line))
            return false;
        anyLine = true;
    }
    // Stays false for empty or blank text, which is therefore no transcript.
    return anyLine;
}

bool isToolTranscriptLine(const QString &line)
{
    qsizetype space = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        // Whatever stands before the first whitespace passes as the icon; its characters are not
        // checked.
        if (line.at(i).isSpace()) {
            space = i;
            break;
        }
    }
    if (space < 0)
        return false;
    const QStringView rest = QStringView(line).mid(space + 1);
    qsizetype stop = -1;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QChar c = rest.at(i);
        if (c == u':' || c == u'.' || c.isSpace()) {
            stop = i;
            break;
        }
    }
    // In "💻 terminal..." the scan stops at 8, giving the word "terminal" and the tail "...". A
    // second space after the icon gives an empty word, which is refused.
    if (stop < 0 || !isToolWord(rest.left(stop).toString()))
        return false;
    const QStringView tail = rest.mid(stop);
    return tail.startsWith(u':') || tail.startsWith(u"...");
}

bool isToolWord(const QString &word)
{
    if (word.isEmpty())
        return false;
    static const QStringList tools{QStringLiteral("bash"), QStringLiteral("python"), QStringLiteral("terminal"),
                                   QStringLiteral("todo"), QStringLiteral("cronjob")};
    return tools.contains(word) || word.contains(u'_') || word.contains(u'.') || word.contains(u'-');
}

} // namespace ToolTranscript
