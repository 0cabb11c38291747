// Arbitrary bytes as message text through the inline markdown conversion the chat shows it with.
// Besides crashes, hangs and sanitizer reports, a broken promise (below) stops the run: the rich
// text holds only the conversion's own markup, balanced, and links only to http and https.

#include "chat/ExternalLinks.h"
#include "chat/InlineMarkdown.h"

#include "FuzzPromise.h"

#include <QColor>
#include <QFont>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QString unescaped(QString text)
{
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

void convert(const QString &text, const QFont &codeFont)
{
    const QString rich = InlineMarkdown::toRichText(text, codeFont, QColor(0x4c, 0x9a, 0xff));
    // Linear in the text: every character escapes to at most six and each markup pair adds a few.
    check(rich.size() <= 32 * text.size() + 128, "the rich text grows linearly with the text");

    static const QStringList closers{QStringLiteral("</span>"), QStringLiteral("</i>"), QStringLiteral("</b>"),
                                     QStringLiteral("</s>"), QStringLiteral("</a>")};
    QStringList open;
    for (qsizetype at = 0; at < rich.size();) {
        const QChar c = rich.at(at);
        check(c != QLatin1Char('>') && c != QLatin1Char('"'), "text outside the markup is escaped");
        if (c != QLatin1Char('<')) {
            ++at;
            continue;
        }
        const qsizetype end = rich.indexOf(QLatin1Char('>'), at);
        check(end > at, "every tag ends");
        const QString tag = rich.mid(at, end + 1 - at);
        at = end + 1;
        if (tag == QLatin1String("<br />"))
            continue;
        if (tag.startsWith(QLatin1String("</"))) {
            check(closers.contains(tag) && !open.isEmpty() && open.takeLast() == tag, "tags are balanced");
            continue;
        }
        if (tag.startsWith(QLatin1String("<a href=\""))) {
            // <a href="ADDRESS" style="color:#4c9aff;">
            const QString styleAttribute = QStringLiteral("\" style=\"color:#4c9aff;\">");
            check(tag.endsWith(styleAttribute) && tag.count(QLatin1Char('"')) == 4, "a link's address is one attribute");
            const QString address = tag.mid(9, tag.size() - 9 - styleAttribute.size());
            check(ExternalLinks::isClickable(QUrl(unescaped(address))), "links go to http and https only");
            open.append(QStringLiteral("</a>"));
        } else if (tag.startsWith(QLatin1String("<span style=\""))) {
            check(tag.count(QLatin1Char('"')) == 2, "a style is one attribute");
            open.append(QStringLiteral("</span>"));
        } else {
            check(tag == QLatin1String("<i>") || tag == QLatin1String("<b>") || tag == QLatin1String("<s>"),
                  "only the conversion's own markup");
            open.append(QLatin1String("</") + tag.mid(1));
        }
    }
    check(open.isEmpty(), "every tag is closed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QFont codeFont(QStringLiteral("Monospace\"'<>&;"), 11);
    convert(QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)), codeFont);
    return 0;
}
