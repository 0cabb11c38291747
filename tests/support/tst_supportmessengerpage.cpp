/*
 * Checks the parts of the support messenger that work without a browser engine: the HTML and
 * string literals built for the page, the decisions about navigations, new windows and resource
 * requests, and the bridge's handling of what the page sends. Several tests are table driven: a
 * function ending in _data fills the rows, and QtTest runs the function of the same name once per
 * row. Decisions are mostly compared as plain values; one test hands them to the bridge and looks
 * at what a recording workspace and the log received. The bridge tests pass messages in directly,
 * first as parsed values, then as raw console lines.
 */
#include "support/SupportMessengerBridge.h"
#include "support/SupportMessengerNavigationPolicy.h"
#include "support/SupportMessengerPage.h"
#include "support/SupportMessengerProfile.h"
#include "support/SupportMessengerRequestRule.h"

#include "LogCapture.h"
#include "RecordingWorkspace.h"
#include "TestHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QtTest>

using Decision = SupportMessengerNavigationPolicy::Decision;
// Lets the enum travel through QVariant as a test column, alone and as the element of a QList. It
// has to stand before the first use of the type in addColumn or QFETCH.
Q_DECLARE_METATYPE(Decision)

// The support messenger's page text, its string literals, and the decisions of its bridge, without a
// web view.
class TestSupportMessengerPage : public QObject
{
    Q_OBJECT

    TestHome home;

private slots:
    // Each row holds text that could end the string, the script element or the line if it were
    // written out raw, next to ordinary text that must come through unchanged.
    void stringLiteralsKeepTheTextAndTheScriptWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("settings");
        QTest::newRow("empty") << QString();
        // The last part is a backslash followed by u0041, not the letter A. It must read back as
        // those six characters, so the backslash itself has to be escaped.
        QTest::newRow("quotes and backslashes") << QStringLiteral("a \"b\" 'c' \\d \\u0041");
        QTest::newRow("closing script tag") << QStringLiteral("\"</script><script>alert(1)//");
        // HTML matches tag names without regard to case and accepts a space before the closing
        // bracket, so this ends a script element as well.
        QTest::newRow("closing tag in capitals") << QStringLiteral("</SCRIPT >");
        QTest::newRow("comment opener") << QStringLiteral("<!--<script>");
        QTest::newRow("line and paragraph separators") << QStringLiteral("a\u2028b\u2029c");
        // NUL and U+001F are appended as single characters; JSON allows neither of them raw inside
        // a string.
        QTest::newRow("control characters") << QStringLiteral("a\nb\rc\td") + QChar(0) + QChar(0x1f);
        QTest::newRow("non-ASCII") << QStringLiteral("grüße — 🙂");
    }

    void stringLiteralsKeepTheTextAndTheScriptWhole()
    {
        QFETCH(QString, text);
        const QString literal = SupportMessengerPage::jsStringLiteral(text);
        // A lone quote would pass both conditions, but it then fails to parse as JSON below.
        QVERIFY(literal.startsWith(QLatin1Char('"')) && literal.endsWith(QLatin1Char('"')));
        // Nothing in it can end the script element, start an HTML comment, or end a line.
        QVERIFY(!literal.contains(QLatin1Char('<')));
        // JSON accepts these two characters raw, but older JavaScript reads them as line ends
        // inside a string literal, so being valid JSON is not enough.
        QVERIFY(!literal.contains(QChar(0x2028)) && !literal.contains(QChar(0x2029)));
        QVERIFY(!literal.contains(QLatin1Char('\n')) && !literal.contains(QLatin1Char('\r')));
        // It reads back as the same text (a JSON string is a JavaScript string literal).
        const QJsonDocument back = QJsonDocument::fromJson(QStringLiteral("[%1]").arg(literal).toUtf8());
        // A JSON document holds an array or an object at its top level, so the literal was wrapped
        // in brackets. A malformed literal gives a null document and stops the test here, before
        // the text is compared.
        QVERIFY(back.isArray());
        QCOMPARE(back.array().at(0).toString(), text);
    }

    void slashesAreEscaped()
    {
        // The escape is optional in JSON, so the round trip above passes with or without it and
        // the exact spelling is checked here: a/b becomes six characters, counting the quotes and
        // one backslash.
        QCOMPARE(SupportMessengerPage::jsStringLiteral(QStringLiteral("a/b")), QString::fromUtf8(R"("a\/b")"));
    }

    void thePageCarriesTheSettings()
    {
        // The values are given by position: the checks below find the first as app_id, the second
        // as api_base and the third as the host the widget script is loaded from.
        const SupportMessengerSettings settings{QStringLiteral("ab12cd34"), QStringLiteral("https://api.example"),
                                                QStringLiteral("https://widget.example"),
                                                QUrl(QStringLiteral("https://kestrel9.example/"))};
        const QString html = SupportMessengerPage::html(QStringLiteral("founder_chat_prompt_settings"), settings);
        QVERIFY(html.startsWith(QLatin1String("<!DOCTYPE html>")));
        // These checks match the page's text exactly, including the spaces and the escaped
        // slashes, so a change in the template's layout fails them too.
        QVERIFY(html.contains(QLatin1String(R"("api_base": "https:\/\/api.example")")));
        QVERIFY(html.contains(QLatin1String(R"("app_id": "ab12cd34")")));
        QVERIFY(html.contains(
            QLatin1String(R"("custom_attributes": { "source": "founder_chat_prompt_settings", "platform": "macos" })")));
        QVERIFY(html.contains(QLatin1String("s.src = \"https:\\/\\/widget.example\" + '/widget/'")));
        QVERIFY(html.contains(QLatin1String("<meta name=\"color-scheme\" content=\"dark\">")));
        // One script element whatever the source holds.
        const QString hostile = SupportMessengerPage::html(QStringLiteral("</script><script>x()</script>"), settings);
        // Written raw, this source would add one opening and two closing tags, making the counts
        // two and three.
        QCOMPARE(hostile.count(QLatin1String("<script")), 1);
        QCOMPARE(hostile.count(QLatin1String("</script")), 1);
    }

    // A row is a sequence of addresses given to one policy, because the answer for the main frame
    // depends on what was loaded before.
    void navigation_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<bool>("mainFrame");
        QTest::addColumn<QList<Decision>>("decisions");
        const QString page = QStringLiteral("https://kestrel9.example/");
        QTest::newRow("the page, then a web link")
            << QStringList{page, QStringLiteral("https://help.example/a")} << true
            << QList<Decision>{Decision::Allow, Decision::OpenExternally};
        // The same address gets a different answer the second time, so the policy does not decide
        // by comparing addresses alone.
        QTest::newRow("the page, then itself again") << QStringList{page, page} << true
                                                     << QList<Decision>{Decision::Allow, Decision::OpenExternally};
        QTest::newRow("the page, then a pairing link")
            << QStringList{page, QStringLiteral("kestrel9://pair?code=123456")} << true
            << QList<Decision>{Decision::Allow, Decision::Refuse};
        QTest::newRow("the page, then a file") << QStringList{page, QStringLiteral("file:///etc/passwd")} << true
                                               << QList<Decision>{Decision::Allow, Decision::Refuse};
        // Frames inside the page may load web addresses without the main page having been allowed
        // first, but other schemes are refused there too.
        QTest::newRow("frames: web, about:blank, a pairing link, a file")
            << QStringList{QStringLiteral("https://widget.example/frame"), QStringLiteral("about:blank"),
                           QStringLiteral("kestrel9://pair?code=123456"), QStringLiteral("file:///tmp/x")}
            << false << QList<Decision>{Decision::Allow, Decision::Allow, Decision::Refuse, Decision::Refuse};
    }

    void navigation()
    {
        QFETCH(QStringList, urls);
        QFETCH(bool, mainFrame);
        QFETCH(QList<Decision>, decisions);
        // One policy serves the whole row, so its state carries from one address to the next, and
        // each row starts with a fresh one.
        SupportMessengerNavigationPolicy policy;
        QList<Decision> made;
        for (const QString &url : urls)
            made.append(policy.decideNavigation(QUrl(url), mainFrame));
        QCOMPARE(made, decisions);
    }

    void newWindows_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<Decision>("decision");
        QTest::newRow("https") << "https://help.example/a" << Decision::OpenExternally;
        QTest::newRow("http") << "http://help.example/a" << Decision::OpenExternally;
        QTest::newRow("pairing link") << "kestrel9://pair?code=123456" << Decision::Refuse;
        QTest::newRow("file") << "file:///etc/passwd" << Decision::Refuse;
        QTest::newRow("mailto") << "mailto:a@b.example" << Decision::Refuse;
        QTest::newRow("javascript") << "javascript:alert(1)" << Decision::Refuse;
        QTest::newRow("no address") << "" << Decision::Refuse;
        // This parses as an http URL with an empty host, so a check of the scheme alone would let
        // it through.
        QTest::newRow("http without a host") << "http:relative" << Decision::Refuse;
    }

    void newWindows()
    {
        QFETCH(QString, url);
        QFETCH(Decision, decision);
        // The decision is static: unlike a navigation, a new window does not depend on what the
        // page loaded earlier.
        QCOMPARE(SupportMessengerNavigationPolicy::decideNewWindow(QUrl(url)), decision);
    }

    void followingADecision()
    {
        auto workspace = std::make_shared<RecordingWorkspace>();
        Workspace::install(workspace);
        LogCapture log;
        SupportMessengerBridge::follow(Decision::OpenExternally, QUrl(QStringLiteral("https://help.example/a")));
        SupportMessengerBridge::follow(Decision::Refuse, QUrl(QStringLiteral("kestrel9://pair?code=123456")));
        SupportMessengerBridge::follow(Decision::Allow, QUrl(QStringLiteral("https://widget.example/")));
        // Three decisions lead to one opening: Refuse leaves only a log line, and Allow leaves
        // neither an opening nor a log line.
        QCOMPARE(workspace->opened, QList<QUrl>{QUrl(QStringLiteral("https://help.example/a"))});
        // The refused link is named by its scheme alone: the code never reaches the log.
        QCOMPARE(log.messages(), QStringList{QStringLiteral("💬 [intercom] link not opened scheme=kestrel9")});
        Workspace::install(nullptr);
    }

    void requestsThatLeaveTheWeb_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://api.example/messenger" << true;
        QTest::newRow("wss") << "wss://nexus.example/socket" << true;
        QTest::newRow("data") << "data:image/png;base64,AA==" << true;
        // The scheme is blob although the address inside it is https, so the rule must accept blob
        // by itself.
        QTest::newRow("blob") << "blob:https://kestrel9.example/1" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("pairing link") << "kestrel9://pair?code=123456" << false;
        QTest::newRow("qrc") << "qrc:/kestrel9/dev-config.json" << false;
    }

    void requestsThatLeaveTheWeb()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(SupportMessengerRequestRule::isAllowed(QUrl(url)), allowed);
    }

    // The test sets the unread count to 7 before the row's message, so 7 in the unread column
    // means that the message left the count alone.
    void scriptMessages_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<int>("unread");
        QTest::addColumn<bool>("ready");
        QTest::newRow("an integer count") << "intercom_unread" << QJsonValue(3) << 3 << false;
        QTest::newRow("zero") << "intercom_unread" << QJsonValue(0) << 0 << false;
        QTest::newRow("a count as text") << "intercom_unread" << QJsonValue(QStringLiteral("3")) << 7 << false;
        // A fraction is ignored, not cut down to 3.
        QTest::newRow("a fraction") << "intercom_unread" << QJsonValue(3.7) << 7 << false;
        QTest::newRow("a boolean") << "intercom_unread" << QJsonValue(true) << 7 << false;
        QTest::newRow("null") << "intercom_unread" << QJsonValue(QJsonValue::Null) << 7 << false;
        // 1e12 is a whole number but lies above 2147483647, the largest 32-bit int, so it must be
        // ignored and not wrapped.
        QTest::newRow("past the integer range") << "intercom_unread" << QJsonValue(1e12) << 7 << false;
        QTest::newRow("ready with an empty body") << "intercom_ready" << QJsonValue(QJsonValue::Null) << 7 << true;
        QTest::newRow("ready with true") << "intercom_ready" << QJsonValue(true) << 7 << true;
        QTest::newRow("another name") << "intercom_other" << QJsonValue(5) << 7 << false;
    }

    void scriptMessages()
    {
        QFETCH(QString, name);
        QFETCH(QJsonValue, body);
        QFETCH(int, unread);
        QFETCH(bool, ready);
        // Declared before the bridge that is given it, so it is destroyed after the bridge.
        SupportMessengerProfile profile(false, nullptr);
        SupportMessengerBridge bridge(QStringLiteral("s"), {}, profile);
        // Starting from 7 tells an ignored message apart from one that reset the count: the text
        // "3" must leave 7, while the number 0 must give 0.
        bridge.handleScriptMessage(QStringLiteral("intercom_unread"), QJsonValue(7));
        bridge.handleScriptMessage(name, body);
        QCOMPARE(bridge.unreadCount(), unread);
        QCOMPARE(bridge.isReady(), ready);
    }

    void onlyPrefixedConsoleLinesAreMessages()
    {
        SupportMessengerProfile profile(false, nullptr);
        SupportMessengerBridge bridge(QStringLiteral("s"), {}, profile);
        // Valid JSON without the prefix. The last call sends the same JSON with the prefix and is
        // accepted, so the prefix alone makes the difference.
        bridge.handleConsoleMessage(QString::fromUtf8(R"({"name":"intercom_unread","body":4})"));
        bridge.handleConsoleMessage(QStringLiteral("k9-messenger-guess {\"name\":\"intercom_ready\",\"body\":true}"));
        QCOMPARE(bridge.unreadCount(), 0);
        QVERIFY(!bridge.isReady());
        // The prefix is asked from the profile, since a page line counts only when it starts with
        // that exact text.
        bridge.handleConsoleMessage(profile.messagePrefix() + QString::fromUtf8(R"({"name":"intercom_unread","body":4})"));
        QCOMPARE(bridge.unreadCount(), 4);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSupportMessengerPage)
#include "tst_supportmessengerpage.moc"
