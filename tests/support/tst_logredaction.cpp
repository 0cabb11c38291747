#include "support/LogRedaction.h"

#include <QtTest>

namespace {

const QString hex64 = QStringLiteral("0123456789abcdef").repeated(4);
const QString home = QStringLiteral("/home/alice");

} // namespace

class TestLogRedaction : public QObject
{
    Q_OBJECT

private slots:
    void masks_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");

        QTest::newRow("64 lower-case hex digits") << "key " + hex64 + " end"
                                                  << "key <redacted-64hex> end";
        QTest::newRow("63 digits stay") << "key " + hex64.left(63) << "key " + hex64.left(63);
        QTest::newRow("65 digits stay") << "key " + hex64 + "0"
                                        << "key " + hex64 + "0";
        QTest::newRow("upper case stays") << "key " + hex64.toUpper() << "key " + hex64.toUpper();
        QTest::newRow("inside a longer word stays") << "k" + hex64 << "k" + hex64;
        QTest::newRow("group_id of 64 digits: the hex rule acts first")
            << "group_id=" + hex64 << "group_id=<redacted-64hex>";
        QTest::newRow("group_id of 20 digits") << "group_id: " + hex64.left(20) << "group_id: <redacted-group>";
        QTest::newRow("group_id of 15 digits stays") << "group_id: " + hex64.left(15) << "group_id: " + hex64.left(15);
        QTest::newRow("device_token upper case")
            << "device_token=" + hex64.left(32).toUpper() << "device_token=<redacted>";
        QTest::newRow("device_token after white space")
            << "device_token " + hex64.left(16) << "device_token <redacted>";

        QTest::newRow("access_token in JSON") << R"({"access_token":"mYs3cret.T0ken","user_id":"@a:b"})"
                                              << R"({"access_token":"<redacted-token>","user_id":"@a:b"})";
        QTest::newRow("access_token in JSON quoted inside an error")
            << "decode(\"{\\\"access_token\\\":\\\"abc123\\\"}\")"
            << "decode(\"{\\\"access_token\\\":\\\"<redacted-token>\\\"}\")";
        QTest::newRow("access_token in a query") << "GET /sync?access_token=abc123&since=s1"
                                                 << "GET /sync?access_token=<redacted-token>&since=s1";
        QTest::newRow("access_token spaced") << "access_token = abc123 rest"
                                             << "access_token = <redacted-token> rest";
        QTest::newRow("Bearer header") << "Authorization: Bearer eyJhbGciOi.J9x-y_z/+="
                                       << "Authorization: Bearer <redacted-token>";
        QTest::newRow("bearer in lower case") << "authorization: bearer abc"
                                              << "authorization: bearer <redacted-token>";
        QTest::newRow("Matrix token") << "token syt_cGVyc29u_AbCdEfGh12345678_0a1B2c failed"
                                      << "token <redacted-token> failed";
        QTest::newRow("token already masked as hex stays masked")
            << "access_token=" + hex64 << "access_token=<redacted-64hex>";
        QTest::newRow("pairing link") << "🎯 onOpenURL kestrel9://pair?code=482913"
                                      << "🎯 onOpenURL kestrel9://pair?code=<redacted-code>";
        QTest::newRow("pairing link with more items") << "https://pair.example/?src=qr&code=482913&x=1"
                                                      << "https://pair.example/?src=qr&code=<redacted-code>&x=1";
        QTest::newRow("redeem address") << "POST https://reg.example/codes/482913/redeem"
                                        << "POST https://reg.example/codes/<redacted-code>/redeem";
        QTest::newRow("an error code is no pairing code") << "❌ redeem network error code=99 host=h"
                                                          << "❌ redeem network error code=99 host=h";
        QTest::newRow("client id header") << "X-Client-Id: 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 sent"
                                          << "X-Client-Id: <redacted-client-id> sent";
        QTest::newRow("client id in lower case") << "x-client-id=abc"
                                                 << "x-client-id=<redacted-client-id>";
        QTest::newRow("home folder") << "open " + home + "/.local/state/kestrel9 failed"
                                     << "open ~/.local/state/kestrel9 failed";
        QTest::newRow("home folder alone") << "cwd=" + home << "cwd=~";
        QTest::newRow("a longer folder name stays") << "/home/alicebob/x"
                                                    << "/home/alicebob/x";
        QTest::newRow("plain line stays") << "🔌 connection: connecting → connected"
                                          << "🔌 connection: connecting → connected";
    }

    void masks()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(LogRedaction::redactLog(line, home), expected);
    }

    void everyOccurrenceOnEveryLineIsMasked()
    {
        const QString text = "a " + hex64 + "\nb Bearer t1\nc Bearer t2 and " + hex64 + "\n";
        QCOMPARE(LogRedaction::redactLog(text, home),
                 "a <redacted-64hex>\nb Bearer <redacted-token>\nc Bearer <redacted-token> and <redacted-64hex>\n");
    }

    void rootAsHomeIsLeftAlone()
    {
        QCOMPARE(LogRedaction::redactLog(QStringLiteral("/var/log/x"), QStringLiteral("/")),
                 QStringLiteral("/var/log/x"));
        QCOMPARE(LogRedaction::redactLog(QStringLiteral("/var/log/x"), QString()), QStringLiteral("/var/log/x"));
    }

    void homeWithPatternCharactersIsTakenLiterally()
    {
        const QString odd = QStringLiteral("/home/a+b(c)");
        QCOMPARE(LogRedaction::redactLog(odd + "/f and /home/aab(c)/f", odd), QStringLiteral("~/f and /home/aab(c)/f"));
    }
};

QTEST_GUILESS_MAIN(TestLogRedaction)
#include "tst_logredaction.moc"
