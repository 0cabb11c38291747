#pragma once

#include <QColor>
#include <QFont>
#include <QString>

// Message text to rich text for a read-only text view, interpreting inline markdown only: code spans,
// emphasis (* and _), strong emphasis, ~~strikethrough~~, inline links [text](url) and <url> autolinks.
// Block syntax (headings, lists, quotes, fences) stays literal, and every space and line break of the
// source is kept. The result is built by this parser alone and every character of the source is
// escaped, so raw HTML in a message is shown as text and nothing in it can make the view load
// anything: image syntax ![alt](url) is shown literally, and links whose target is not http or https
// (ExternalLinks::isClickable) are shown as their source text. Never fails: what does not parse as
// markup is text. The work done grows linearly with the text's length, whatever its markup.
class InlineMarkdown
{
public:
    InlineMarkdown() = delete;

    // Code spans are set in `codeFont` and links in `linkColor`; every other run carries no font or
    // colour of its own, so the view's apply to it. `work`, when given, receives the number of
    // elementary steps the conversion took (characters and delimiters looked at, nodes written).
    static QString toRichText(const QString &text, const QFont &codeFont, const QColor &linkColor,
                              qint64 *work = nullptr);
};
