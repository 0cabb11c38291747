#include "chat/HtmlCardDocument.h"

#include "chat/HtmlCardGuard.h"

#include <QLatin1StringView>
#include <QRandomGenerator>

const QString HtmlCardDocument::viewportTag =
    QStringLiteral(R"(<meta name="viewport" content="width=device-width, initial-scale=1">)");

QString HtmlCardDocument::ensureViewport(const QString &html)
{
    if (html.contains(QLatin1StringView(R"(name="viewport")"), Qt::CaseInsensitive)
        || html.contains(QLatin1StringView("name='viewport'"), Qt::CaseInsensitive))
        return html;

    // Deliberately the first "<head" of any kind: a <header> opening tag counts too.
    const qsizetype head = html.indexOf(QLatin1StringView("<head"), 0, Qt::CaseInsensitive);
    if (head >= 0) {
        const qsizetype close = html.indexOf(QLatin1Char('>'), head);
        if (close >= 0) {
            QString result = html;
            result.insert(close + 1, viewportTag);
            return result;
        }
    }
    return viewportTag + html;
}

namespace {

// Where the comment opened at `at` ("<!--") ends as the browser reads it, or -1 when it never
// does. "<!-->" and "<!--->" are whole comments and "--!>" ends one too: a page whose comment ends
// earlier than "-->" runs what follows it as markup.
qsizetype commentEnd(const QString &html, qsizetype at)
{
    const QStringView body = QStringView(html).mid(at + 4);
    if (body.startsWith(QLatin1Char('>')))
        return at + 5;
    if (body.startsWith(QLatin1StringView("->")))
        return at + 6;
    for (qsizetype dashes = html.indexOf(QLatin1StringView("--"), at + 4); dashes >= 0;
         dashes = html.indexOf(QLatin1StringView("--"), dashes + 1)) {
        const QStringView close = QStringView(html).mid(dashes + 2);
        if (close.startsWith(QLatin1Char('>')))
            return dashes + 3;
        if (close.startsWith(QLatin1StringView("!>")))
            return dashes + 4;
    }
    return -1;
}

} // namespace

qsizetype HtmlCardDocument::guardPosition(const QString &html)
{
    // Anything in front of the doctype but white space and comments would switch the page to quirks
    // mode, so the guard goes after a doctype that follows only those.
    qsizetype at = 0;
    for (;;) {
        while (at < html.size() && (html.at(at).isSpace() || html.at(at) == QChar(0xFEFF)))
            ++at;
        if (!QStringView(html).mid(at).startsWith(QLatin1StringView("<!--")))
            break;
        at = commentEnd(html, at);
        if (at < 0)
            return 0;
    }
    if (QStringView(html).mid(at).startsWith(QLatin1StringView("<!doctype"), Qt::CaseInsensitive)) {
        const qsizetype close = html.indexOf(QLatin1Char('>'), at);
        return close < 0 ? 0 : close + 1;
    }
    return 0;
}

QString HtmlCardDocument::newNonce()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

QString HtmlCardDocument::withNonce(const QString &html, const QString &nonce)
{
    static const QLatin1StringView opening("<script");
    const QString attribute = QStringLiteral(" nonce=") + nonce;
    QString result;
    result.reserve(html.size());
    qsizetype from = 0;
    for (qsizetype at = html.indexOf(opening, 0, Qt::CaseInsensitive); at >= 0;
         at = html.indexOf(opening, at + opening.size(), Qt::CaseInsensitive)) {
        const qsizetype end = at + opening.size();
        if (end < html.size() && !html.at(end).isSpace() && html.at(end) != u'>' && html.at(end) != u'/')
            continue;
        result += QStringView(html).mid(from, end - from);
        result += attribute;
        from = end;
    }
    result += QStringView(html).mid(from);
    return result;
}

QString HtmlCardDocument::policyElement(const QString &nonce)
{
    return QStringLiteral(R"(<meta http-equiv="Content-Security-Policy" content="script-src-elem 'nonce-%1' )"
                          R"('strict-dynamic'; script-src-attr 'unsafe-inline'">)")
        .arg(nonce);
}

QString HtmlCardDocument::withGuard(const QString &html, const QString &nonce)
{
    QString result = html;
    result.insert(guardPosition(html), policyElement(nonce) + HtmlCardGuard::inlineElement(nonce));
    return result;
}

QString HtmlCardDocument::prepare(const QString &html)
{
    return prepare(html, newNonce());
}

QString HtmlCardDocument::prepare(const QString &html, const QString &nonce)
{
    return withGuard(withNonce(ensureViewport(html), nonce), nonce);
}

bool HtmlCardDocument::fitsInDataUrl(const QString &prepared)
{
    // The engine's own form: "data:text/html;charset=UTF-8," and the percent-encoded UTF-8 text.
    static const qsizetype prefix = qsizetype(sizeof("data:text/html;charset=UTF-8,") - 1);
    // Quick answer for short documents: percent-encoding at most triples each byte.
    const QByteArray utf8 = prepared.toUtf8();
    if (prefix + 3 * utf8.size() <= dataUrlLimit - dataUrlMargin)
        return true;
    return prefix + utf8.toPercentEncoding().size() <= dataUrlLimit - dataUrlMargin;
}
