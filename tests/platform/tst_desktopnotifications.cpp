/*
 * Runs the notification client against a fake server on a session bus started for these tests, so
 * the user's real desktop is not involved. Each test starts the server, creates a client on a
 * named connection, shows notifications and inspects what the server received. Clicks travel the
 * other way: the server emits a signal and the client reports it through activated. Both
 * directions cross the bus asynchronously, so the tests wait with QTRY macros, and cleanup() takes
 * down client, server and connection after each one.
 */
#include "platform/DesktopNotifications.h"

#include "FakeNotificationServer.h"
#include "LogCapture.h"
#include "PrivateSessionBus.h"
#include "TestHome.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The desktop notification client against a fake server on a private session bus.
class TestDesktopNotifications : public QObject
{
    Q_OBJECT

    TestHome home; // first: it also points the default session bus at nowhere
    PrivateSessionBus bus;
    QString clientName = QStringLiteral("k9-desktop-notifications-client");
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<DesktopNotifications> notifications;

    // The fixed name lets cleanup() drop the connection; until then, Qt returns the existing one
    // for the same name.
    QDBusConnection clientBus() { return QDBusConnection::connectToBus(bus.address(), clientName); }

    // The default capabilities leave out body-markup, so bodies are expected unescaped unless a
    // test asks for more.
    void startServer(const QStringList &capabilities = {QStringLiteral("body"), QStringLiteral("actions")})
    {
        server = std::make_unique<FakeNotificationServer>(bus.address(), capabilities);
        QVERIFY2(server->registerService(), qPrintable(server->failureReason()));
    }

    // The identifier is repeated as room_id, so a reported click shows whether the user info of
    // the right notification came back.
    static DesktopNotifications::Notification notification(const QString &identifier, const QString &body = {})
    {
        return {identifier, QStringLiteral("Title ") + identifier, body, {{QStringLiteral("room_id"), identifier}}};
    }

private slots:
    void initTestCase()
    {
        // Skipping in initTestCase() skips the whole class, so a machine that cannot start a bus
        // does not count as a failure.
        if (!bus.start())
            QSKIP(qPrintable("no private session bus could be started: " + bus.failureReason()));
    }

    void cleanup()
    {
        // The client goes first because it uses both the server and the connection; the name is
        // released last, so the next test starts on a new connection.
        notifications.reset();
        server.reset();
        QDBusConnection::disconnectFromBus(clientName);
    }

    void sendsTheNotificationWithADefaultActionAndTheDesktopEntry()
    {
        startServer();
        notifications = std::make_unique<DesktopNotifications>(clientBus());
        notifications->show(notification(QStringLiteral("!a"), QStringLiteral("hello")));
        QTRY_COMPARE(server->received.size(), 1);
        const FakeNotificationServer::Received &sent = server->received.first();
        QCOMPARE(sent.appName, QStringLiteral("kestrel9"));
        QCOMPARE(sent.summary, QStringLiteral("Title !a"));
        QCOMPARE(sent.body, QStringLiteral("hello"));
        // The freedesktop notification protocol reports a click on the notification itself as the
        // "default" action, so it has to be offered when sending.
        QVERIFY(sent.actions.contains(DesktopNotifications::defaultActionKey));
        QCOMPARE(sent.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("kestrel9"));
    }

    // A server that reads bodies as markup must get outside text escaped; one that does not, unchanged.
    void bodyIsPlainText_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("sentBody");
        const QStringList plain{QStringLiteral("body"), QStringLiteral("actions")};
        QTest::newRow("no markup") << plain << QStringLiteral("<img src=\"http://x/\"> & <b>hi</b>");
        // Each special character is escaped exactly once: the lone & becomes &amp;, while the & of
        // &lt; is not escaped again.
        QTest::newRow("body-markup") << (plain + QStringList{QStringLiteral("body-markup")})
                                     << QStringLiteral("&lt;img src=&quot;http://x/&quot;&gt; &amp; &lt;b&gt;hi&lt;/b&gt;");
    }
    void bodyIsPlainText()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, sentBody);
        startServer(capabilities);
        notifications = std::make_unique<DesktopNotifications>(clientBus());
        notifications->show(notification(QStringLiteral("!a"), QStringLiteral("<img src=\"http://x/\"> & <b>hi</b>")));
        QTRY_COMPARE(server->received.size(), 1);
        QCOMPARE(server->received.first().body, sentBody);
        QCOMPARE(server->received.first().summary, QStringLiteral("Title !a")); // a summary is never markup
    }

    void clickOnAShownNotificationIsReportedWithItsUserInfo()
    {
        startServer();
        notifications = std::make_unique<DesktopNotifications>(clientBus());
        QSignalSpy activated(notifications.get(), &DesktopNotifications::activated);
        notifications->show(notification(QStringLiteral("!a")));
        notifications->show(notification(QStringLiteral("!b")));
        QTRY_COMPARE(server->received.size(), 2);

        // The second of two is clicked, so a client that just reported its first or only
        // notification would fail.
        server->invokeAction(server->received[1].id, QStringLiteral("default"));
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(activated[0][0].toString(), QStringLiteral("default"));
        const auto clicked = activated[0][1].value<DesktopNotifications::Notification>();
        QCOMPARE(clicked.identifier, QStringLiteral("!b"));
        QCOMPARE(clicked.userInfo.value(QStringLiteral("room_id")).toString(), QStringLiteral("!b"));
    }

    // The server's signals reach every client: clicks on other applications' notifications, and on
    // ones already closed, are not ours to act on.
    void clicksOnOtherOrClosedNotificationsAreIgnored()
    {
        startServer();
        notifications = std::make_unique<DesktopNotifications>(clientBus());
        QSignalSpy activated(notifications.get(), &DesktopNotifications::activated);
        notifications->show(notification(QStringLiteral("!a")));
        QTRY_COMPARE(server->received.size(), 1);
        const uint shown = server->received.first().id;

        // An id this client was never given stands for another application's notification, as only
        // one has been shown so far.
        server->invokeAction(shown + 100);
        // Closing makes the client forget the id, so the click that follows on the same id must
        // find nothing.
        server->close(shown);
        server->invokeAction(shown);
        // A last click on a notification shown afterwards proves the earlier signals were all delivered.
        notifications->show(notification(QStringLiteral("!c")));
        QTRY_COMPARE(server->received.size(), 2);
        server->invokeAction(server->received[1].id);
        // Signals from one sender arrive in order, so a wrongly reported earlier click would
        // already be in the spy, ahead of this one.
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(activated[0][1].value<DesktopNotifications::Notification>().identifier, QStringLiteral("!c"));
    }

    // No server: one log line, nothing shown, and a server that appears later is used.
    void aMissingServerIsLoggedAndAskedAgainLater()
    {
        LogCapture log;
        notifications = std::make_unique<DesktopNotifications>(clientBus());
        notifications->show(notification(QStringLiteral("!a")));
        QTRY_VERIFY(!log.startingWith(QStringLiteral("⚠️ [push] desktop notifications unavailable:")).isEmpty());
        // The line counts what was lost: the one notification shown without a server is dropped,
        // not queued.
        QVERIFY(log.startingWith(QStringLiteral("⚠️ [push] desktop notifications unavailable:")).first().endsWith("(1 dropped)"));

        startServer();
        // The same client is used again without being recreated. Only "!b" may arrive; a second
        // entry would mean the dropped "!a" had been sent late.
        notifications->show(notification(QStringLiteral("!b")));
        QTRY_COMPARE(server->received.size(), 1);
        QCOMPARE(server->received.first().summary, QStringLiteral("Title !b"));
    }
};

QTEST_GUILESS_MAIN(TestDesktopNotifications)
#include "tst_desktopnotifications.moc"
