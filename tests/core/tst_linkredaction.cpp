/*
 * Checks how a link is written to the log: the value of each query item named "code" is masked and
 * the rest of the link stays readable.
 */
#include "core/LinkRedaction.h"

#include <QtTest>

class TestLinkRedaction : public QObject
{
    Q_OBJECT

private slots:
    void masksEveryCode_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("logged");
        QTest::newRow("pairing link") << "kestrel9://pair?code=12-34-56" << "kestrel9://pair?code=<redacted-code>";
        // QUrl lower-cases the scheme and host. The item's name keeps its capitals in the output,
        // yet it still has to match.
        QTest::newRow("upper case, later item")
            << "KESTREL9://PAIR?ref=x&CODE=123456&b=2" << "kestrel9://pair?ref=x&CODE=<redacted-code>&b=2";
        QTest::newRow("encoded value") << "kestrel9:///pair?code=12%2034%2056" << "kestrel9:///pair?code=<redacted-code>";
        QTest::newRow("web link with fragment")
            << "https://pair.example.test/?code=654321#top" << "https://pair.example.test/?code=<redacted-code>#top";
        // Masking has to go on after the first match.
        QTest::newRow("every code item") << "kestrel9://pair?code=1&code=2" << "kestrel9://pair?code=<redacted-code>&code=<redacted-code>";
        QTest::newRow("no code") << "kestrel9://record?x=1" << "kestrel9://record?x=1";
        // The whole name has to match, not just its ending, so "zipcode" keeps its value.
        QTest::newRow("a name ending in code") << "kestrel9://x?zipcode=12345" << "kestrel9://x?zipcode=12345";
    }
    void masksEveryCode()
    {
        QFETCH(QString, link);
        QFETCH(QString, logged);
        QCOMPARE(LinkRedaction::text(QUrl(link)), logged);
    }
};

QTEST_GUILESS_MAIN(TestLinkRedaction)
#include "tst_linkredaction.moc"
