#include "chat/HtmlCardDocument.h"

#include <QLatin1StringView>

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

// A peer connection reaches any address over UDP or TCP without a request the card profile's
// interceptor could see, so its constructors go before the page's own scripts can take them. The
// script removes itself, so the page's document looks as the agent wrote it.
QString HtmlCardDocument::guardScript()
{
    return QStringLiteral(
        "<script>(function(){var w=window;"
        "['RTCPeerConnection','webkitRTCPeerConnection','RTCDataChannel','RTCSessionDescription',"
        "'RTCIceCandidate','RTCIceTransport','RTCDtlsTransport','RTCSctpTransport','RTCRtpSender',"
        "'RTCRtpReceiver','RTCRtpTransceiver','RTCCertificate'].forEach(function(n){"
        "try{delete w[n];}catch(e){}});"
        "var s=document.currentScript;if(s&&s.parentNode)s.parentNode.removeChild(s);})();</script>");
}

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
        const qsizetype end = html.indexOf(QLatin1StringView("-->"), at + 4);
        if (end < 0)
            return 0;
        at = end + 3;
    }
    if (QStringView(html).mid(at).startsWith(QLatin1StringView("<!doctype"), Qt::CaseInsensitive)) {
        const qsizetype close = html.indexOf(QLatin1Char('>'), at);
        return close < 0 ? 0 : close + 1;
    }
    return 0;
}

QString HtmlCardDocument::withGuard(const QString &html)
{
    QString result = html;
    result.insert(guardPosition(html), guardScript());
    return result;
}

QString HtmlCardDocument::prepare(const QString &html)
{
    return withGuard(ensureViewport(html));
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
