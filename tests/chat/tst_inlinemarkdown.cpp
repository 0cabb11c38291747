/*
 * Checks the conversion of inline Markdown to rich text, both for what a reader sees and for the
 * work it costs. Most display tests pass Markdown through convert(), load the result into a
 * QTextDocument and compare what the document then holds, so they depend on the rendered text and
 * formats and not on how the tags are spelled. The rendering table runs through describe(), which
 * flattens a document into one string. The cost tests instead read a step counter that the
 * converter fills in, so their limits do not depend on the speed of the machine.
 */
#include "chat/InlineMarkdown.h"
#include "theme/Theme.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QtTest>

namespace {

// What a read-only rich-text view makes of the converted text: its characters, with each run that
// carries formatting written as {flags:text}; a = link target, b = bold, i = italic, s = struck
// through, m = a font of its own. Paragraphs are joined by line feeds.
QString describe(const QString &richText)
{
    QTextDocument document;
    document.setHtml(richText);
    QString out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // The line feed goes before each paragraph except the first, so a text of one paragraph
        // has none at either end.
        if (block != document.begin())
            out += u'\n';
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            QString text = fragment.text();
            // Qt keeps a line break inside a paragraph as U+2028. Turning it into a line feed lets
            // the expected strings use \n for both kinds of break.
            text.replace(QChar(QChar::LineSeparator), u'\n');
            QStringList flags;
            if (format.isAnchor())
                flags << QLatin1String("a=") + format.anchorHref();
            // The flags are added in the fixed order a, b, i, s, m, and expected strings such as
            // {b,i:both} rely on it.
            if (format.fontWeight() >= QFont::Bold)
                flags << QStringLiteral("b");
            if (format.fontItalic())
                flags << QStringLiteral("i");
            if (format.fontStrikeOut())
                flags << QStringLiteral("s");
            // Tests whether a family is set at all, whatever its name. Ordinary text carries no
            // family of its own, so it gets no flag.
            if (format.hasProperty(QTextFormat::FontFamilies))
                flags << QStringLiteral("m");
            // Braces in the text itself are not escaped, so a row whose Markdown contains { or }
            // could be mistaken for a formatted run.
            out += flags.isEmpty() ? text : u'{' + flags.join(u',') + u':' + text + u'}';
        }
    }
    return out;
}

QString convert(const QString &markdown)
{
    return InlineMarkdown::toRichText(markdown, Theme::bodyFont(), Theme::link());
}

// The steps the conversion of `markdown` takes.
qint64 workFor(const QString &markdown)
{
    // The counter is an optional last argument that convert() leaves out. The rich text is dropped
    // here, as the count is all the caller needs.
    qint64 work = 0;
    InlineMarkdown::toRichText(markdown, Theme::bodyFont(), Theme::link(), &work);
    return work;
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus _data. The names given
// to QFETCH must match the column names added there.
class TestInlineMarkdown : public QObject
{
    Q_OBJECT

private slots:
    void rendering_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("shown");

        QTest::newRow("code span") << "use `ls` now" << "use {m:ls} now";
        QTest::newRow("heading stays literal") << "# Title" << "# Title";
        QTest::newRow("list stays literal") << "- item\n1. one" << "- item\n1. one";
        QTest::newRow("quote stays literal") << "> quoted" << "> quoted";
        QTest::newRow("two line breaks stay two") << "a\n\nb" << "a\n\nb";
        QTest::newRow("spaces kept") << "x  y\tz" << "x  y\tz";
        QTest::newRow("CRLF is one break") << "line\r\nnext" << "line\nnext";
        QTest::newRow("bold") << "**b**" << "{b:b}";
        QTest::newRow("italic both ways") << "*i* and _j_" << "{i:i} and {i:j}";
        QTest::newRow("bold italic") << "***both***" << "{b,i:both}";
        // One fragment ends wherever the format changes, so the italic sentence comes out as three
        // runs, and the middle one carries both flags.
        QTest::newRow("nested emphasis") << "*a **b** c*" << "{i:a }{b,i:b}{i: c}";
        // The closing asterisk pairs with the nearer of the two openers. The outer one is left
        // over and shows as a plain character before the italic run.
        QTest::newRow("leftover opener") << "**foo*" << "*{i:foo}";
        QTest::newRow("leftover closer") << "*foo**" << "{i:foo}*";
        // The two asterisks after foo could close or open. Closing the single opener is ruled out
        // because 1 + 2 is a multiple of three, so they open the bold run inside the italic one.
        QTest::newRow("rule of three") << "*foo**bar**baz*" << "{i:foo}{b,i:bar}{i:baz}";
        QTest::newRow("intraword asterisks") << "foo*bar*" << "foo{i:bar}";
        // The second underscore stands between two letters and so cannot close the first, which
        // leaves both as typed.
        QTest::newRow("underscore before a word") << "_foo_bar" << "_foo_bar";
        QTest::newRow("strike") << "~~s~~" << "{s:s}";
        QTest::newRow("single tilde stays") << "~5 min~" << "~5 min~";
        QTest::newRow("link") << "[x](https://e.com)" << "{a=https://e.com:x}";
        QTest::newRow("link with title") << "[x](http://e.com \"t\")" << "{a=http://e.com:x}";
        QTest::newRow("bold link text") << "[**x**](https://e.com)" << "{a=https://e.com,b:x}";
        QTest::newRow("link in bold") << "**[x](https://e.com)**" << "{a=https://e.com,b:x}";
        QTest::newRow("angle destination") << "[x](<https://e.com/a b>)" << "{a=https://e.com/a%20b:x}";
        // The ampersand has to be escaped in the attribute and in the visible text. Once the
        // document has read the HTML, both show a plain & again.
        QTest::newRow("autolink") << "see <https://e.com/a?b=1&c=2>"
                                  << "see {a=https://e.com/a?b=1&c=2:https://e.com/a?b=1&c=2}";
        QTest::newRow("file link is text") << "[x](file:///etc/passwd)" << "[x](file:///etc/passwd)";
        QTest::newRow("own scheme link is text") << "[x](kestrel9://record)" << "[x](kestrel9://record)";
        QTest::newRow("script link is text") << "[x](javascript:alert(1))" << "[x](javascript:alert(1))";
        // When the target is refused, the whole source stays literal, so even the asterisks inside
        // the brackets are shown and x is not bold.
        QTest::newRow("relative link is text") << "[**x**](notes.md)" << "[**x**](notes.md)";
        QTest::newRow("own scheme autolink is text") << "<kestrel9://compose>" << "<kestrel9://compose>";
        QTest::newRow("raw html image") << "<img src=\"http://127.0.0.1:9/p.png\">"
                                        << "<img src=\"http://127.0.0.1:9/p.png\">";
        QTest::newRow("raw html tags") << "<b>x</b><script>y</script>" << "<b>x</b><script>y</script>";
        QTest::newRow("image syntax") << "![x](http://127.0.0.1:9/p.png)" << "![x](http://127.0.0.1:9/p.png)";
        QTest::newRow("image inside link") << "[![i](https://e.com/i.png)](https://e.com)"
                                           << "{a=https://e.com:![i](https://e.com/i.png)}";
        // The inner link wins, and the brackets and target of the outer one stay as text.
        QTest::newRow("links do not nest") << "[a [b](https://b.com)](https://a.com)"
                                           << "[a {a=https://b.com:b}](https://a.com)";
        QTest::newRow("space before destination") << "[x] (https://e.com)" << "[x] (https://e.com)";
        // The & that was typed must itself be escaped. Otherwise the HTML reader would turn &lt;
        // into < and show something the writer did not type.
        QTest::newRow("entities stay as written") << "&lt;b&gt; &amp;" << "&lt;b&gt; &amp;";
        QTest::newRow("intraword underscores") << "snake_case_name" << "snake_case_name";
        QTest::newRow("spaced asterisks") << "2 * 3 * 4" << "2 * 3 * 4";
        QTest::newRow("escaped asterisks") << "\\*not\\* \\`x\\`" << "*not* `x`";
        QTest::newRow("markup inside code stays") << "`a*b*` `<i>`" << "{m:a*b*} {m:<i>}";
        QTest::newRow("double backtick span") << "``a ` b``" << "{m:a ` b}";
        QTest::newRow("unclosed code") << "unclosed `code" << "unclosed `code";
        QTest::newRow("unclosed bold") << "**unclosed" << "**unclosed";
        // The three backticks disappear, while the line breaks next to them stay, outside the
        // monospaced run.
        QTest::newRow("fence keeps its lines") << "```\nls -la\n```" << "\n{m:ls -la}\n";
        // This emoji takes two UTF-16 units, so the unit next to each asterisk is half of a
        // surrogate pair and not a whole character.
        QTest::newRow("emoji neighbours") << "🙂*yes*🙂" << "🙂{i:yes}🙂";
        QTest::newRow("empty") << "" << "";
    }

    void rendering()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);
        QCOMPARE(describe(convert(markdown)), shown);
    }

    void codeSpanCarriesTheBodyMonospacedFont()
    {
        QTextDocument document;
        document.setHtml(convert("use `ls` now"));
        QStringList plain;
        // Walking the first paragraph is enough, since the input has no line break.
        for (auto it = document.begin().begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (it.fragment().text() == QLatin1String("ls")) {
                QCOMPARE(format.fontFamilies().toStringList(), QStringList{Theme::bodyFont().family()});
                // In pixels, like the text around it.
                QCOMPARE(format.intProperty(QTextFormat::FontPixelSize), Theme::bodyFont().pixelSize());
                QVERIFY(!format.hasProperty(QTextFormat::FontPointSize));
            } else {
                QVERIFY(!format.hasProperty(QTextFormat::FontFamilies));
                QVERIFY(!format.hasProperty(QTextFormat::FontPointSize));
                QVERIFY(!format.hasProperty(QTextFormat::FontPixelSize));
                plain << it.fragment().text();
            }
        }
        // Also proves that the code branch ran: had the span lost its format, the sentence would
        // be one fragment and this list would hold it whole.
        QCOMPARE(plain, (QStringList{"use ", " now"}));
    }

    void linkTargetsCannotBreakOutOfTheirAttribute()
    {
        // An unescaped quote would end the href and let the rest be read as a tag. In the target,
        // the characters \", > and < become %22, %3E and %3C.
        const QString html = convert("[x](https://e.com/\"><img/src=x>)");
        QVERIFY2(!html.contains(QLatin1String("<img")), qPrintable(html));
        QCOMPARE(describe(html), "{a=https://e.com/%22%3E%3Cimg/src=x%3E:x}");
    }

    void linksTakeTheThemeColour()
    {
        QTextDocument document;
        document.setHtml(convert("see [the report](https://e.com/r) and <https://e.com>"));
        QStringList linked;
        for (auto it = document.begin().begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isAnchor())
                continue;
            linked << it.fragment().text();
            QCOMPARE(format.foreground().color(), Theme::link());
        }
        // The colour check sits inside the loop and would pass if no link were found, so the list
        // confirms that both kinds of link were visited.
        QCOMPARE(linked, (QStringList{"the report", "https://e.com"}));
    }

    // Agents write what they like, and a streamed reply is converted again at each growth: the
    // work must grow with the text's length alone. Counted in steps, not timed.
    void workIsLinearInTheLength_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::newRow("emphasis runs") << "*a";
        QTest::newRow("underscore runs") << "_a";
        QTest::newRow("strong runs") << "**a";
        QTest::newRow("openers then closers") << "*a **b ";
        QTest::newRow("mixed delimiters") << "*_~~a";
        QTest::newRow("links shown as written") << "[a](notes.md)";
        QTest::newRow("nested images") << "![";
        QTest::newRow("brackets and clickable links") << "[[a](https://e.com)";
        // No parenthesis ever closes. Searching to the end from each of the 16,250 starts would
        // take about 500 million steps, far above the 2.6 million allowed below.
        QTest::newRow("unclosed destinations") << "[](a";
        QTest::newRow("unclosed titles") << "[](a \"b";
        QTest::newRow("backtick runs") << "`a``b";
        QTest::newRow("autolink starts") << "<ab:c";
    }

    void workIsLinearInTheLength()
    {
        QFETCH(QString, unit);
        // About 65,000 characters, the size of a long streamed reply, and twice that.
        const qsizetype length = 65000;
        // The division rounds down: a unit of three characters is repeated 21,666 times and gives
        // 64,998 characters. The limit below therefore uses the real size.
        const QString text = unit.repeated(length / unit.size());
        const QString twice = unit.repeated(2 * length / unit.size());
        const qint64 once = workFor(text);
        const qint64 doubled = workFor(twice);
        QVERIFY2(once <= 40 * text.size(), qPrintable(QStringLiteral("%1 steps for %2 characters").arg(once).arg(text.size())));
        // Twice the text should take about twice the steps, and 2.2 leaves a tenth for uneven
        // costs. Quadratic work would come out near four times and fail.
        QVERIFY2(doubled <= 2.2 * double(once), qPrintable(QStringLiteral("%1 steps, then %2 for twice the text").arg(once).arg(doubled)));
    }

    // The rich-text reader's work grows with the square of the nesting: styles nest 32 deep at most.
    void deepNestingIsBounded()
    {
        const QString text = QString(20000, u'*') + QStringLiteral("deep") + QString(20000, u'*');
        const QString html = convert(text);
        QCOMPARE(html.count(QLatin1String("<b>")) + html.count(QLatin1String("<i>")), 32);
        QCOMPARE(html.count(QLatin1String("</b>")) + html.count(QLatin1String("</i>")), 32);
        // A shallow case for comparison: the two asterisks after a close the bold, and the one
        // left from the opening three stays open as italic until after b.
        QCOMPARE(describe(convert(QStringLiteral("***a** b*"))), QStringLiteral("{b,i:a}{i: b}"));
        QTextDocument document;
        document.setHtml(html);
        // The asterisks beyond the nesting limit vanish too and do not come back as text.
        QCOMPARE(document.toPlainText(), QStringLiteral("deep"));
    }

    void plainTextComesBackUnchanged_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("prose") << "Hello, world. How are you?";
        QTest::newRow("markup characters without markup") << "a * b _ c ~ d ] e [ f ! g";
        // Each asterisk but the last follows a space and precedes a letter, so it can open
        // emphasis but nothing ever closes it.
        QTest::newRow("many openers") << QString("a *").repeated(20000);
        QTest::newRow("many closers") << QString("a* _").repeated(20000);
        QTest::newRow("many open brackets") << QString("[").repeated(20000);
        // Each run of backticks has a length of its own, from 1 to 300, so none finds a partner.
        // With the separating letters the text has 45,450 characters.
        QString runs;
        for (int length = 1; length <= 300; ++length)
            runs += QLatin1String("x") + QString(length, u'`');
        QTest::newRow("backtick runs that never close") << runs;
    }

    void plainTextComesBackUnchanged()
    {
        QFETCH(QString, text);
        QTextDocument document;
        document.setHtml(convert(text));
        QCOMPARE(document.toPlainText(), text);
    }
};

// The class with Q_OBJECT is declared in this source file, so the output of moc has to be included
// below it.
QTEST_MAIN(TestInlineMarkdown)
#include "tst_inlinemarkdown.moc"
