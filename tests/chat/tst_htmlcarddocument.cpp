/*
 * Checks the text work that turns a card's HTML into the document to be loaded: adding a viewport
 * tag, giving scripts a nonce, and putting a policy and a guard script ahead of the page. Each
 * step is tested alone on small inputs, then prepare() is checked for how the steps fit together.
 * The last test covers the size at which a document no longer fits in a data: address. All of it
 * compares strings; no page is rendered and no script runs.
 */
#include "chat/HtmlCardDocument.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// Written out instead of being taken from HtmlCardDocument, so that a change to the constant there
// fails the comparison.
const QString tag = QStringLiteral(R"(<meta name="viewport" content="width=device-width, initial-scale=1">)");

} // namespace

class TestHtmlCardDocument : public QObject
{
    Q_OBJECT

private slots:
    void viewportTagIsTheOneElement()
    {
        QCOMPARE(HtmlCardDocument::viewportTag, tag);
        QCOMPARE(HtmlCardDocument::viewportTag.size(), 68);
    }

    void ensureViewport_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");

        // This and the next two rows expect the document back unchanged: a page's own viewport is
        // found whatever its quotes or letter case, and no second tag is added.
        const QString own = QStringLiteral(R"(<html><head><meta name="viewport" content="width=320"></head></html>)");
        QTest::newRow("own tag, double quotes") << own << own;
        const QString single = QStringLiteral("<html><head><meta name='viewport' content='x'></head></html>");
        QTest::newRow("own tag, single quotes") << single << single;
        const QString capitals = QStringLiteral(R"(<HTML><HEAD><META NAME="VIEWPORT" CONTENT="x"></HEAD></HTML>)");
        QTest::newRow("own tag, capitals") << capitals << capitals;
        QTest::newRow("head")
            << QStringLiteral("<html><head><title>t</title></head><body>b</body></html>")
            << QStringLiteral("<html><head>") + tag + QStringLiteral("<title>t</title></head><body>b</body></html>");
        // The tag goes behind the `>` that ends the opening element, so attributes have to be
        // skipped, and the page's own capitals stay.
        QTest::newRow("head in capitals with attributes")
            << QStringLiteral("<HTML><HEAD lang=\"en\"><TITLE>t</TITLE></HEAD></HTML>")
            << QStringLiteral("<HTML><HEAD lang=\"en\">") + tag + QStringLiteral("<TITLE>t</TITLE></HEAD></HTML>");
        QTest::newRow("no head") << QStringLiteral("<p>hello</p>") << tag + QStringLiteral("<p>hello</p>");
        // The search goes by the text `<head`, which `<header class="top">` also begins with, so
        // the tag lands inside that element.
        QTest::newRow("header element counts as head")
            << QStringLiteral("<body><header class=\"top\">x</header></body>")
            << QStringLiteral("<body><header class=\"top\">") + tag + QStringLiteral("x</header></body>");
        // Without a closing `>` there is no end of the element to insert after, so the tag goes to
        // the front, as it does with no head.
        QTest::newRow("head never closed") << QStringLiteral("<head") << tag + QStringLiteral("<head");
        QTest::newRow("empty document") << QString() << tag;
        // The words stand in the text, not in a meta element, so they don't count as a viewport of
        // the page's own.
        QTest::newRow("viewport word elsewhere")
            << QStringLiteral("<head></head><p>name=viewport</p>")
            << QStringLiteral("<head>") + tag + QStringLiteral("</head><p>name=viewport</p>");
    }

    void ensureViewport()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(HtmlCardDocument::ensureViewport(html), expected);
    }

    // The guard must run before any script of the page, and must not push the page into quirks mode.
    void guardGoesBeforeThePage_data()
    {
        // In each row `before` and `after` together make up `html`: the guard is inserted between
        // them and nothing of the page may be lost.
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");

        // The doctype has to stay ahead of the guard, since a browser ignores one that comes after
        // an element.
        QTest::newRow("doctype") << QStringLiteral("<!DOCTYPE html><script>x()</script>")
                                 << QStringLiteral("<!DOCTYPE html>") << QStringLiteral("<script>x()</script>");
        QTest::newRow("white space and comments before the doctype")
            << QStringLiteral("\n <!-- a --><!--b--> <!doctype html><html>")
            << QStringLiteral("\n <!-- a --><!--b--> <!doctype html>") << QStringLiteral("<html>");
        QTest::newRow("no doctype") << QStringLiteral("<script>x()</script>") << QString()
                                    << QStringLiteral("<script>x()</script>");
        // The comment swallows the rest of the page, doctype included. A guard placed behind that
        // doctype would be part of the comment and never run.
        QTest::newRow("comment never closed") << QStringLiteral("<!-- <!doctype html>") << QString()
                                              << QStringLiteral("<!-- <!doctype html>");
        QTest::newRow("doctype later in the text") << QStringLiteral("<p>x</p><!doctype html>") << QString()
                                                   << QStringLiteral("<p>x</p><!doctype html>");
        // Comments end where the browser ends them, not only at "-->": what follows runs as markup.
        QTest::newRow("comment closed at once") << QStringLiteral("<!--><script>x()</script><!-- --><!doctype html>")
                                                << QString()
                                                << QStringLiteral("<!--><script>x()</script><!-- --><!doctype html>");
        // The browser ends this comment at `<!--->`. A search for the next `-->` would skip past
        // the script and put the guard behind it.
        QTest::newRow("comment of one dash") << QStringLiteral("<!---><script>x()</script>--><!doctype html>")
                                             << QString() << QStringLiteral("<!---><script>x()</script>--><!doctype html>");
        QTest::newRow("comment closed by --!>")
            << QStringLiteral("<!-- a --!><script>x()</script><!-- --><!doctype html>") << QString()
            << QStringLiteral("<!-- a --!><script>x()</script><!-- --><!doctype html>");
        // `<!---->` is a complete, empty comment. Both comments and the line break are passed
        // over, and the guard follows the doctype.
        QTest::newRow("--!> before the doctype") << QStringLiteral("<!-- a --!> <!---->\n<!doctype html><p>")
                                                 << QStringLiteral("<!-- a --!> <!---->\n<!doctype html>")
                                                 << QStringLiteral("<p>");
    }

    void guardGoesBeforeThePage()
    {
        QFETCH(QString, html);
        QFETCH(QString, before);
        QFETCH(QString, after);
        const QString guarded = HtmlCardDocument::withGuard(html, QStringLiteral("n0nce"));
        // The policy comes first and applies to the guard too, which is why the guard's own script
        // element has to carry the nonce.
        QVERIFY(guarded.startsWith(before + HtmlCardDocument::policyElement(QStringLiteral("n0nce"))
                                   + QStringLiteral("<script nonce=n0nce>")));
        QVERIFY(guarded.endsWith(QStringLiteral("</script>") + after));
        // The rest of the guard's text is left open, so it can change without touching this test.
        QVERIFY(guarded.contains(QStringLiteral("RTCPeerConnection")));
    }

    void policyRunsOnlyScriptsWithTheNonce()
    {
        // Script elements need the nonce, 'strict-dynamic' extends that to scripts they add
        // themselves, and inline handlers such as onclick stay allowed.
        QCOMPARE(HtmlCardDocument::policyElement(QStringLiteral("n0nce")),
                 QStringLiteral(R"(<meta http-equiv="Content-Security-Policy" content="script-src-elem 'nonce-n0nce' )"
                                R"('strict-dynamic'; script-src-attr 'unsafe-inline'">)"));
        const QString nonce = HtmlCardDocument::newNonce();
        // 32 hexadecimal digits, 16 bytes. Having only these characters lets the nonce stand in an
        // attribute without quotes.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(nonce).hasMatch(), qPrintable(nonce));
        QVERIFY(HtmlCardDocument::newNonce() != nonce);
    }

    void everyScriptGetsTheNonce_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "<script>x()</script>" << "<script nonce=N>x()</script>";
        // The nonce goes straight after the element's name. Of two attributes with the same name a
        // browser keeps the first, so a nonce written by the page itself has no effect.
        QTest::newRow("attributes and case") << "<SCRIPT src='data:,'></SCRIPT><script\ntype=module>"
                                             << "<SCRIPT nonce=N src='data:,'></SCRIPT><script nonce=N\ntype=module>";
        QTest::newRow("self-closing") << "<script/>" << "<script nonce=N/>";
        // The nonce is added without quotes: a double quote here would end the srcdoc attribute.
        QTest::newRow("in a srcdoc") << R"(<iframe srcdoc="<script>y()</script>">)"
                                     << R"(<iframe srcdoc="<script nonce=N>y()</script>">)";
        // A quote would also break this script's string. The closing tags, escaped or not, stay as
        // they are.
        QTest::newRow("in a written string") << "<script>document.write('<script>z()<\\/script>')</script>"
                                             << "<script nonce=N>document.write('<script nonce=N>z()<\\/script>')</script>";
        // The name has to end after `<script`: a further letter or a dash makes it another
        // element, and `<noscript>` doesn't contain that text at all.
        QTest::newRow("other names stay") << "<scripts><script-box><noscript>" << "<scripts><script-box><noscript>";
        QTest::newRow("at the very end") << "a<script" << "a<script nonce=N";
    }

    void everyScriptGetsTheNonce()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(HtmlCardDocument::withNonce(html, QStringLiteral("N")), expected);
    }

    void preparedDocumentHasViewportPolicyAndGuard()
    {
        const QString prepared =
            HtmlCardDocument::prepare(QStringLiteral("<!doctype html><head></head><script>x()</script>"), QStringLiteral("n"));
        // The guard's element carries the nonce exactly once. Adding nonces after the guard was
        // inserted would give `<script nonce=n nonce=n>` and fail here.
        QVERIFY(prepared.startsWith(QStringLiteral("<!doctype html>") + HtmlCardDocument::policyElement(QStringLiteral("n"))
                                    + QStringLiteral("<script nonce=n>")));
        QVERIFY(prepared.endsWith(QStringLiteral("<head>") + tag + QStringLiteral("</head><script nonce=n>x()</script>")));
    }

    void dataUrlLimit_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<bool>("fits");

        // The characters left for the encoded document once the margin and the address prefix are
        // taken off. sizeof counts the closing zero byte, hence the minus one.
        const qsizetype room = HtmlCardDocument::dataUrlLimit - HtmlCardDocument::dataUrlMargin
            - qsizetype(sizeof("data:text/html;charset=UTF-8,") - 1);
        QTest::newRow("small") << QStringLiteral("<p>hi</p>") << true;
        // A letter takes one character in the address, so exactly `room` of them fit and one more
        // doesn't.
        QTest::newRow("letters up to the limit") << QString(room, QLatin1Char('a')) << true;
        QTest::newRow("letters past the limit") << QString(room + 1, QLatin1Char('a')) << false;
        // Each '<' grows to three characters in the address.
        QTest::newRow("markup a third of the limit") << QString(room / 3, QLatin1Char('<')) << true;
        // `<` becomes `%3C`. With a room of 100, 33 of them take 99 characters and fit, while 34
        // take 102.
        QTest::newRow("markup past a third of the limit") << QString(room / 3 + 1, QLatin1Char('<')) << false;
        // Two UTF-8 bytes, six address characters.
        QTest::newRow("non-ASCII past a sixth of the limit") << QString(room / 6 + 1, QChar(0xFC)) << false;
    }

    void dataUrlLimit()
    {
        QFETCH(QString, document);
        QFETCH(bool, fits);
        // Gets the bare document: the function has to allow for the prefix and the margin itself,
        // as `room` already did.
        QCOMPARE(HtmlCardDocument::fitsInDataUrl(document), fits);
    }
};

// Starts only a QCoreApplication, which is enough for string work and needs no display.
QTEST_GUILESS_MAIN(TestHtmlCardDocument)
#include "tst_htmlcarddocument.moc"
