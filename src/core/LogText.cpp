/*
 * Escapes the characters that would break or hide a log line. A first pass looks for one that
 * needs it; if there is one, the clean text before it is copied and the rest is rebuilt one UTF-16
 * unit at a time.
 */
#include "core/LogText.h"

namespace {

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool isLineOrParagraphSeparator(char16_t c)
{
    return c == 0x2028 || c == 0x2029;
}

void appendEscape(QString &out, char16_t c)
{
    switch (c) {
    case u'\n':
        out += QLatin1String("\\n");
        return;
    case u'\r':
        out += QLatin1String("\\r");
        return;
    case u'\t':
        out += QLatin1String("\\t");
        return;
    default:
        out += QLatin1String("\\u") + QStringLiteral("%1").arg(uint(c), 4, 16, QLatin1Char('0'));
    }
}

} // namespace

bool LogText::needsEscape(QStringView text, qsizetype index)
{
    const char16_t c = text[index].unicode();
    if (isControl(c) || isLineOrParagraphSeparator(c))
        return true;
    // A surrogate passes only beside its other half: a high one at the end of the text, or before
    // anything but a low one, is escaped.
    if (QChar::isHighSurrogate(c))
        return index + 1 >= text.size() || !QChar::isLowSurrogate(text[index + 1].unicode());
    if (QChar::isLowSurrogate(c))
        return index == 0 || !QChar::isHighSurrogate(text[index - 1].unicode());
    return false;
}

QString LogText::escaped(const QString &text)
{
    qsizetype first = 0;
    while (first < text.size() && !needsEscape(text, first))
        ++first;
    if (first == text.size())
        return text; // the common case: shared, not copied

    QString out = text.left(first);
    out.reserve(text.size() + 16);
    for (qsizetype i = first; i < text.size(); ++i) {
        if (needsEscape(text, i))
            appendEscape(out, text[i].unicode());
        else
            out += text[i];
    }
    return out;
}
