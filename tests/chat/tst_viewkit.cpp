/*
 * Checks the small parts that chat views share: the filter for links, the switch that turns
 * animations off, the periodic clock and the round button. Link tests catch what would go to the
 * desktop and compare the list of caught URLs. Motion tests hold suppression objects in nested
 * scopes, since a suppression ends when its object is destroyed, and then let the event loop run
 * because animations come back later than that. Where QML is involved, a small snippet is built
 * and its properties are read back.
 */
#include "chat/ExternalLinks.h"
#include "chat/Motion.h"
#include "chat/PeriodicClock.h"

#include "OpenedUrls.h"
#include "QmlObjects.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <memory>
#include <optional>

Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

class TestViewKit : public QObject
{
    Q_OBJECT

private slots:
    // Web addresses with a host are clickable. The refused rows cover other schemes, addresses
    // with no scheme and a web scheme without a host.
    void clickableLinks_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("clickable");
        QTest::newRow("https") << QUrl("https://e.com/a?b=1") << true;
        QTest::newRow("http") << QUrl("http://e.com") << true;
        // QUrl turns the scheme into lower case while parsing, so this is the same scheme as
        // "https".
        QTest::newRow("upper-case scheme") << QUrl("HTTPS://E.COM") << true;
        QTest::newRow("loopback is a web address too") << QUrl("http://127.0.0.1:8080/") << true;
        QTest::newRow("file") << QUrl("file:///etc/passwd") << false;
        QTest::newRow("own scheme") << QUrl("kestrel9://record") << false;
        QTest::newRow("script") << QUrl("javascript:alert(1)") << false;
        QTest::newRow("mail") << QUrl("mailto:a@e.com") << false;
        // Parses as scheme https with the path "relative" and an empty host, so looking at the
        // scheme alone would wrongly accept it.
        QTest::newRow("no host") << QUrl("https:relative") << false;
        QTest::newRow("relative") << QUrl("notes.md") << false;
        QTest::newRow("empty") << QUrl() << false;
    }

    void clickableLinks()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, clickable);
        QCOMPARE(ExternalLinks::isClickable(url), clickable);
    }

    void onlyClickableLinksReachTheDesktop()
    {
        // The refused schemes are listed here too, so that a URL let through by mistake would be
        // caught and spoil the comparison below.
        OpenedUrls opened({"http", "https", "file", "kestrel9"});
        QVERIFY(ExternalLinks::open(QUrl("https://e.com/")));
        QVERIFY(!ExternalLinks::open(QUrl("file:///etc/passwd")));
        QVERIFY(!ExternalLinks::open(QUrl("kestrel9://record")));
        QCOMPARE(opened.urls, QList<QUrl>{QUrl("https://e.com/")});
    }

    void messageTextOpensOnlyClickableLinks()
    {
        QQmlEngine engine;
        const auto message = createFromQml(engine, "import QtQuick\nimport Kestrel9.Chat\n"
                                                   "MarkdownText { markdown: '[a](https://e.com/a) [b](file:///x)' }");
        QVERIFY(message);
        OpenedUrls opened({"https", "file"});
        // As a click on an anchor would; a view handing over any other text must not open it either.
        for (const char *link : {"https://e.com/a", "file:///etc/passwd"})
            QMetaObject::invokeMethod(message.get(), "linkActivated", Q_ARG(QString, QString::fromLatin1(link)));
        // The signal is raised on this thread and its handlers run directly, so the list is
        // complete without waiting.
        QCOMPARE(opened.urls, QList<QUrl>{QUrl("https://e.com/a")});
    }

    void suppressionWithoutWindowsEndsOnTheNextTurn()
    {
        // An instance of its own, so the counts here are not disturbed by users of the shared one.
        Motion motion(nullptr);
        QSignalSpy changed(&motion, &Motion::animationsEnabledChanged);
        {
            Motion::Suppression outer(motion);
            {
                Motion::Suppression inner(motion);
            }
            // The inner suppression has ended, but the outer one still holds.
            QVERIFY(!motion.animationsEnabled());
        }
        // Both have ended, yet the flag comes back only through the event loop.
        QVERIFY(!motion.animationsEnabled());
        QTRY_VERIFY(motion.animationsEnabled());
        // One change to off and one to on. The nested suppression must not add a signal of its
        // own.
        QCOMPARE(changed.count(), 2);
    }

    void aLaterSuppressionKeepsAnimationsOff()
    {
        Motion motion(nullptr);
        // The optional lets the test end one suppression and begin another at chosen points
        // without nested scopes.
        std::optional<Motion::Suppression> suppression;
        suppression.emplace(motion);
        suppression.reset();
        suppression.emplace(motion); // before the first one's restore could run
        // Gives the restore left over from the first suppression its chance to run. It must not
        // switch animations on while the second one holds.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(!motion.animationsEnabled());
        suppression.reset();
        QTRY_VERIFY(motion.animationsEnabled());
    }

    void suppressionLastsUntilTheWindowHasDrawn()
    {
        QQuickWindow window;
        window.resize(100, 100);
        window.show();
        // A window that is not exposed draws no frames, and the test depends on one being drawn.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Motion motion(nullptr);
        bool drawnWhileOff = false;
        // The signal can come from the render thread. With motion as context object the lambda
        // runs on motion's thread, where reading the flag and writing the local variable need no
        // lock. The connection also ends with motion, before the window is destroyed.
        connect(&window, &QQuickWindow::frameSwapped, &motion,
                [&] { drawnWhileOff = drawnWhileOff || !motion.animationsEnabled(); });
        {
            Motion::Suppression suppression(motion);
        }
        QVERIFY(!motion.animationsEnabled());
        QTRY_VERIFY(motion.animationsEnabled());
        // At least one frame was swapped before the flag came back, so changes made under
        // suppression could be drawn without animation.
        QVERIFY(drawnWhileOff);
    }

    void viewsShareOneMotionFlag()
    {
        QQmlEngine engine;
        const auto view = createFromQml(engine, "import QtQuick\nimport Kestrel9.Chat\n"
                                                "QtObject { property bool animate: Motion.animationsEnabled }");
        QVERIFY(view);
        QVERIFY(view->property("animate").toBool());
        {
            // Without an argument the suppression acts on the shared flag, the one that QML reads
            // as Motion.
            Motion::Suppression suppression;
            QVERIFY(!view->property("animate").toBool());
        }
        QTRY_VERIFY(view->property("animate").toBool());
    }

    void periodicClockFollowsTheMonotonicClock()
    {
        PeriodicClock clock(nullptr);
        QSignalSpy ticks(&clock, &PeriodicClock::elapsedChanged);
        clock.setInterval(10);
        const double before = PeriodicClock::monotonicSeconds();
        clock.setRunning(true);
        // Counted before any event loop runs, so this tick comes from setRunning() itself and not
        // from a timer.
        QCOMPARE(ticks.count(), 1); // the first frame at once
        // Elapsed is a reading of the monotonic clock, not the time since the start, and so can be
        // compared with a reading taken just before.
        QVERIFY(clock.elapsed() >= before);
        double last = clock.elapsed();
        for (int i = 0; i < 3; ++i) {
            QVERIFY(ticks.wait());
            // Equal readings are allowed; the value may only never go back.
            QVERIFY(clock.elapsed() >= last);
            last = clock.elapsed();
        }
        clock.setRunning(false);
        QVERIFY(!clock.isRunning());
    }

    void circleButtonIsItsDiameterAndClicks()
    {
        QQmlEngine engine;
        const auto root = createFromQml(engine, "import QtQuick\nimport QtQuick.Window\nimport Kestrel9.Chat\n"
                                                "Window {\n"
                                                "    width: 100; height: 100\n"
                                                "    property alias button: button\n"
                                                "    property int clicks: 0\n"
                                                "    CircleButton { id: button; x: 10; y: 10; diameter: 38\n"
                                                "                   symbol: 'chevron.down'; onClicked: clicks++ }\n"
                                                "}\n");
        QQuickWindow *window = showWindow(root.get());
        QVERIFY(window);
        auto *button = root->property("button").value<QQuickItem *>();
        QVERIFY(button);
        QCOMPARE(button->width(), 38.0);
        QCOMPARE(button->height(), 38.0);
        // The button covers 10 to 48 on both axes, so its centre is at 10 + 38 / 2 = 29.
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(29, 29));
        QTRY_COMPARE(root->property("clicks").toInt(), 1);
    }
};

// The generated code for the OpenedUrls helper is compiled in here as well, because the helper's
// header has no source file of its own in this test.
QTEST_MAIN(TestViewKit)
#include "tst_viewkit.moc"
#include "moc_OpenedUrls.cpp"
