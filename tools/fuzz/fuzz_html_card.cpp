// Arbitrary bytes as an agent's HTML card: the document a card view loads is made from it (the
// viewport tag and the guard script that removes the WebRTC constructors before any script of the
// page runs). Besides crashes, hangs and sanitizer reports, a broken promise (below) stops the run.

#include "chat/HtmlCardDocument.h"

#include "FuzzPromise.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Where the HTML comment opened at `at` ("<!--") ends, as a browser's tokenizer reads it: "<!-->"
// and "<!--->" are whole comments, and "--!>" closes one as "-->" does.
qsizetype commentEnd(const QString &text, qsizetype at)
{
    const QStringView rest = QStringView(text).mid(at + 4);
    if (rest.startsWith(QLatin1Char('>')))
        return at + 5;
    if (rest.startsWith(QLatin1String("->")))
        return at + 6;
    for (qsizetype i = at + 4; i + 2 < text.size(); ++i) {
        const QStringView from = QStringView(text).mid(i);
        if (from.startsWith(QLatin1String("-->")))
            return i + 3;
        if (from.startsWith(QLatin1String("--!>")))
            return i + 4;
    }
    return text.size();
}

// Whether `prefix` holds no start tag as a browser's tokenizer reads it: only text, comments,
// bogus comments ("<!…>", "<?…>"), a doctype and end tags, none of which can run a script.
bool holdsNoStartTag(const QString &prefix)
{
    for (qsizetype at = 0; at < prefix.size();) {
        if (prefix.at(at) != QLatin1Char('<')) {
            ++at;
            continue;
        }
        const QStringView tag = QStringView(prefix).mid(at);
        if (tag.startsWith(QLatin1String("<!--"))) {
            at = commentEnd(prefix, at);
            continue;
        }
        if (tag.startsWith(QLatin1String("<!")) || tag.startsWith(QLatin1String("<?"))
            || tag.startsWith(QLatin1String("</"))) {
            const qsizetype close = prefix.indexOf(QLatin1Char('>'), at);
            at = close < 0 ? prefix.size() : close + 1;
            continue;
        }
        if (tag.size() > 1 && tag.at(1).isLetter() && tag.at(1).unicode() < 0x80)
            return false;
        ++at;
    }
    return true;
}

// `changed` is `original` with `piece` inserted at one place; that place, or -1.
qsizetype insertionPoint(const QString &original, const QString &changed, const QString &piece)
{
    if (changed.size() != original.size() + piece.size())
        return -1;
    for (qsizetype at = changed.indexOf(piece); at >= 0; at = changed.indexOf(piece, at + 1)) {
        if (QStringView(changed).left(at) == QStringView(original).left(at)
            && QStringView(changed).mid(at + piece.size()) == QStringView(original).mid(at))
            return at;
    }
    return -1;
}

void prepare(const QString &html)
{
    // The card's own text is all kept: the viewport tag is added only where none is named.
    const QString viewported = HtmlCardDocument::ensureViewport(html);
    if (viewported != html)
        check(insertionPoint(html, viewported, HtmlCardDocument::viewportTag) >= 0, "the viewport tag is only added");

    // Every script the page opens carries the document's nonce, and nothing else changes.
    static const QString nonce = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString nonced = HtmlCardDocument::withNonce(viewported, nonce);
    const QString attribute = QStringLiteral(" nonce=") + nonce;
    check(QString(nonced).remove(attribute) == QString(viewported).remove(attribute), "only nonces are added to scripts");

    // The policy and the guard go in front of everything but a leading doctype (and the space and
    // comments before it), so no script of the page runs before them.
    const QString guard = HtmlCardDocument::withGuard(QString(), nonce);
    const QString guarded = HtmlCardDocument::withGuard(nonced, nonce);
    const qsizetype at = insertionPoint(nonced, guarded, guard);
    check(at >= 0, "the guard is only added");
    check(holdsNoStartTag(nonced.left(at)), "no element of the page comes before the guard");
    check(HtmlCardDocument::prepare(html, nonce) == guarded, "a card's document is its viewport, nonces and guard added");

    // A document said to fit a data: address does, with the margin to spare.
    if (HtmlCardDocument::fitsInDataUrl(guarded)) {
        const qsizetype address = qsizetype(sizeof("data:text/html;charset=UTF-8,") - 1) + guarded.toUtf8().toPercentEncoding().size();
        check(address <= HtmlCardDocument::dataUrlLimit - HtmlCardDocument::dataUrlMargin, "a fitting document fits");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    prepare(QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    return 0;
}
