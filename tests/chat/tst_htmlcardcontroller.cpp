/*
 * Hands an HtmlCardController measurements, console lines, navigations and the end of a renderer
 * directly, without a web page, and checks the height it keeps and the signals, log lines and
 * events it gives out. A measurement first has to hold usable numbers; then it sets height(), is
 * reported under the cache key and is tested for overflow, while shownHeight() is cut to a limit
 * taken from the screen. init() builds telemetry and sandbox before the card that points to them,
 * and cleanup() takes the card away first. The navigation policy and the rule for starting the
 * engine are tested on their own, with a clock or flags supplied by the test.
 */
#include "chat/HtmlCardController.h"
#include "chat/HtmlCardNavigationPolicy.h"
#include "chat/HtmlCardSandbox.h"
#include "telemetry/TelemetryManager.h"

#include "LogCapture.h"
#include "MemorySecretStore.h"
#include "OpenedUrls.h"
#include "RecordingAnalytics.h"
#include "TelemetryReady.h"
#include "TestHome.h"

#include <QJsonObject>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

using Decision = HtmlCardNavigationPolicy::Decision;

// Lets a Decision be a column of test data. The macro has to stand outside the unnamed namespace
// and ahead of its first use.
Q_DECLARE_METATYPE(Decision)

namespace {

// Takes variants rather than numbers so that rows can pass text, a bool or NaN where a size
// belongs. The keys are those of the JSON that arrives on the console.
QVariantMap measurement(QVariant h, QVariant sw, QVariant cw)
{
    return {{QStringLiteral("h"), h}, {QStringLiteral("sw"), sw}, {QStringLiteral("cw"), cw}};
}

// Both are genuine doubles, so a check of the type alone would let them through.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double endless = std::numeric_limits<double>::infinity();

} // namespace

class TestHtmlCardController : public QObject
{
    Q_OBJECT

    TestHome home;
    std::shared_ptr<RecordingAnalytics> analytics;
    std::unique_ptr<TelemetryManager> telemetry;
    std::unique_ptr<HtmlCardSandbox> sandbox;
    std::unique_ptr<HtmlCardController> card;
    // Watches the card made in init(), so its counts start from zero in each test.
    std::unique_ptr<QSignalSpy> reported;
    std::unique_ptr<LogCapture> log;

    // Compared as a whole list in places, so a second, unexpected card line fails the test too.
    QStringList cardLines() const { return log->startingWith(QStringLiteral("🃏")); }

private slots:
    void initTestCase()
    {
        // Holds for the whole process, so it is set before init() makes the first TelemetryManager
        // and taken back with null at the end.
        SecretStore::overrideForTesting(std::make_shared<MemorySecretStore>());
    }

    void cleanupTestCase() { SecretStore::overrideForTesting(nullptr); }

    void init()
    {
        analytics = std::make_shared<RecordingAnalytics>();
        telemetry = std::make_unique<TelemetryManager>(analytics, nullptr);
        // Overflow events are sent only with telemetry configured, as
        // overflowWithoutConsentIsOnlyLogged() shows. Anything recorded by configuring is cleared
        // next.
        configureTelemetryNow(*telemetry, QJsonObject{{"analyticsApiKey", "K"}});
        analytics->events.clear();
        sandbox = std::make_unique<HtmlCardSandbox>(true, nullptr);
        card = std::make_unique<HtmlCardController>();
        card->setSandbox(sandbox.get());
        card->setTelemetry(telemetry.get());
        card->setCacheKey(QStringLiteral("$card"));
        // Sets the limit that most cases rely on: twice the screen, 2 × 900 = 1800.
        card->setScreenHeight(900);
        reported = std::make_unique<QSignalSpy>(card.get(), &HtmlCardController::heightReported);
        // Started last, like the spy above, so lines logged while the card was being set up are
        // not counted.
        log = std::make_unique<LogCapture>();
    }

    void cleanup()
    {
        // The spy goes before the card it watches, and the card before the sandbox and telemetry
        // it was given as bare pointers.
        reported.reset();
        card.reset();
        sandbox.reset();
        telemetry.reset();
        log.reset();
    }

    void startsAtTheRememberedHeight_data()
    {
        QTest::addColumn<qreal>("initialHeight");
        QTest::addColumn<qreal>("height");
        // A negative initial height means that none is known, and the card keeps its starting
        // height of 60.
        QTest::newRow("none remembered") << qreal(-1) << qreal(60);
        QTest::newRow("remembered") << qreal(420) << qreal(420);
        // The remembered height is kept in full. Only the shown one is cut: min(5000, 1800) gives
        // 1800.
        QTest::newRow("remembered past the limit") << qreal(5000) << qreal(5000);
    }

    void startsAtTheRememberedHeight()
    {
        QFETCH(qreal, initialHeight);
        QFETCH(qreal, height);
        // Has no sandbox, telemetry or cache key: the starting height needs none of them.
        HtmlCardController fresh;
        fresh.setScreenHeight(900);
        QCOMPARE(fresh.height(), qreal(60));
        fresh.setInitialHeight(initialHeight);
        QCOMPARE(fresh.height(), height);
        QCOMPARE(fresh.shownHeight(), std::min<qreal>(height, 1800));
    }

    void measurementsSizeTheCard()
    {
        // With a client width of 0 the height of 300 is not taken: the card stays at 60, emits
        // nothing and logs one line.
        card->handleMeasurement(measurement(300, 0, 0));
        QCOMPARE(card->height(), qreal(60));
        QCOMPARE(reported->count(), 0);
        QCOMPARE(cardLines(), QStringList{QStringLiteral("🃏 html card ignoring zero-width measurement (h=300 cw=0)")});

        card->handleMeasurement(measurement(300, 640, 640));
        QCOMPARE(card->height(), qreal(300));
        QCOMPARE(reported->count(), 1);
        QCOMPARE(reported->at(0), (QVariantList{QStringLiteral("$card"), qreal(300)}));
        QVERIFY(log->contains(QStringLiteral("🃏 html card reported height=300")));

        // A change of 0.4 is too small to count: the old 300 stays and nothing is reported. The
        // next step, a full point to 301, is taken and reported again.
        card->handleMeasurement(measurement(300.4, 640, 640));
        QCOMPARE(card->height(), qreal(300));
        QCOMPARE(reported->count(), 1);

        card->handleMeasurement(measurement(301, 640, 640));
        QCOMPARE(card->height(), qreal(301));
        QCOMPARE(reported->count(), 2);
        QCOMPARE(reported->at(1), (QVariantList{QStringLiteral("$card"), qreal(301)}));
        // None of these sizes goes past a limit, and ordinary heights send no event.
        QVERIFY(analytics->events.isEmpty());
    }

    void measurementsThatAreNotSizesChangeNothing_data()
    {
        // A plain variant, so that one table can hold maps, bare numbers, text and lists.
        QTest::addColumn<QVariant>("body");
        // The map rows from here on spoil one value each and leave the others usable, so a check
        // dropped for a single field shows up in its own row.
        QTest::newRow("NaN height") << QVariant(measurement(notANumber, 640, 640));
        QTest::newRow("negative height") << QVariant(measurement(-5, 640, 640));
        QTest::newRow("infinite height") << QVariant(measurement(endless, 640, 640));
        QTest::newRow("NaN scroll width") << QVariant(measurement(500, notANumber, 640));
        QTest::newRow("negative scroll width") << QVariant(measurement(500, -700, 640));
        QTest::newRow("infinite client width") << QVariant(measurement(500, 700, endless));
        QTest::newRow("NaN number") << QVariant(notANumber);
        QTest::newRow("negative number") << QVariant(-5.0);
        QTest::newRow("text") << QVariant(QStringLiteral("500"));
        QTest::newRow("list") << QVariant(QVariantList{500, 700, 640});
        // QVariant would convert this text to 640 if asked, and 700 against 640 would then be an
        // overflow. The type has to be checked before the value is read.
        QTest::newRow("client width as text") << QVariant(measurement(500, 700, QStringLiteral("640")));
        // A bool converts to 1, which would make any page look far too wide.
        QTest::newRow("client width true") << QVariant(measurement(500, 700, true));
        // A map without widths is refused, although a bare number without widths is accepted as a
        // height.
        QTest::newRow("client width missing") << QVariant(QVariantMap{{QStringLiteral("h"), 500}});
    }

    void measurementsThatAreNotSizesChangeNothing()
    {
        QFETCH(QVariant, body);
        card->handleMeasurement(body);
        QCOMPARE(card->height(), qreal(60));
        QCOMPARE(reported->count(), 0);
        QVERIFY(analytics->events.isEmpty());
        // Other lines may be logged; only those that would mean the body had been used are ruled
        // out.
        QVERIFY(!log->contains(QStringLiteral("🃏 html card reported height=500")));
        QVERIFY(log->startingWith(QStringLiteral("🃏 html card OVERFLOW")).isEmpty());
    }

    void aSingleNumberIsAHeight()
    {
        // An int here and a double below: both kinds of number are accepted as a height without
        // widths.
        card->handleMeasurement(250);
        QCOMPARE(card->height(), qreal(250));
        QCOMPARE(reported->count(), 1);
        // Without widths nothing overflows sideways; past the limit it overflows downwards.
        card->handleMeasurement(2500.0);
        // 2500 is past the limit of 1800, so the overflow is sent even though no widths came with
        // it.
        QCOMPARE(analytics->named(QStringLiteral("html_card_overflow")).size(), 1);
        QCOMPARE(analytics->events.last().properties.value("axis"), QVariant(QStringLiteral("vertical")));
    }

    void heightsAreLoggedAsWholePoints()
    {
        // Cut, not rounded: 299.9 is logged as 299.
        card->handleMeasurement(measurement(299.9, 640, 640));
        // Far outside the range of a 64-bit integer, where converting a double is undefined in
        // C++. The log shows a fixed value just below the largest such integer instead.
        card->handleMeasurement(measurement(1e300, 640, 640));
        QCOMPARE(log->startingWith(QStringLiteral("🃏 html card reported")),
                 (QStringList{QStringLiteral("🃏 html card reported height=299"),
                              QStringLiteral("🃏 html card reported height=9200000000000000000")}));
    }

    void overflowIsReportedOncePerView_data()
    {
        QTest::addColumn<QVariantMap>("first");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("axis");
        QTest::addColumn<QString>("bucket");

        // 700 is more than one pixel wider than 640, while 500 stays under 1800, so only the
        // horizontal axis is named. The height of 500 falls in the bucket 400_559.
        QTest::newRow("sideways") << measurement(500, 700, 640)
                                  << QStringLiteral("🃏 html card OVERFLOW axis=horizontal h=500 sw=700 cw=640")
                                  << QStringLiteral("horizontal") << QStringLiteral("400_559");
        QTest::newRow("downwards") << measurement(2000, 640, 640)
                                   << QStringLiteral("🃏 html card OVERFLOW axis=vertical h=2000 sw=640 cw=640")
                                   << QStringLiteral("vertical") << QStringLiteral("560_plus");
        // Past both limits: 1900.7 is over 1800, and 642 is two pixels over 640 where one is
        // tolerated.
        QTest::newRow("both") << measurement(1900.7, 642, 640)
                              << QStringLiteral("🃏 html card OVERFLOW axis=both h=1900 sw=642 cw=640")
                              << QStringLiteral("both") << QStringLiteral("560_plus");
        QTest::newRow("narrow and short") << measurement(150, 300, 200)
                                          << QStringLiteral("🃏 html card OVERFLOW axis=horizontal h=150 sw=300 cw=200")
                                          << QStringLiteral("horizontal") << QStringLiteral("0_199");
        // Rounding would turn 399.9 into 400 and move it to the next bucket; it has to stay in
        // 200_399 and be logged as 399.
        QTest::newRow("just under 400") << measurement(399.9, 300, 200)
                                        << QStringLiteral("🃏 html card OVERFLOW axis=horizontal h=399 sw=300 cw=200")
                                        << QStringLiteral("horizontal") << QStringLiteral("200_399");
    }

    void overflowIsReportedOncePerView()
    {
        QFETCH(QVariantMap, first);
        QFETCH(QString, line);
        QFETCH(QString, axis);
        QFETCH(QString, bucket);

        card->handleMeasurement(first);
        // Overflows on both axes, 2400 over 1800 and 900 over 640, yet adds neither a line nor an
        // event, because this card has already reported one. The height still follows it.
        card->handleMeasurement(measurement(2400, 900, 640));
        QCOMPARE(log->startingWith(QStringLiteral("🃏 html card OVERFLOW")), QStringList{line});
        const QList<RecordingAnalytics::Event> events = analytics->named(QStringLiteral("html_card_overflow"));
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).properties.value("axis"), QVariant(axis));
        QCOMPARE(events.at(0).properties.value("height_bucket"), QVariant(bucket));
        // An overflow changes neither the measured height nor what is remembered.
        QCOMPARE(card->height(), qreal(2400));
    }

    void oneMorePixelIsNoOverflow()
    {
        // Both values sit exactly on the edge: a height equal to the limit of 1800 and a width one
        // pixel over are still allowed.
        card->handleMeasurement(measurement(1800, 641, 640));
        QVERIFY(log->startingWith(QStringLiteral("🃏 html card OVERFLOW")).isEmpty());
        QVERIFY(analytics->events.isEmpty());
    }

    void withoutScreenTheLimitIs2000()
    {
        // Twice a screen height of 0 would leave no room at all, so a fixed limit takes over. 2000
        // still fits and 2001 is the first to overflow.
        card->setScreenHeight(0);
        card->handleMeasurement(measurement(2000, 640, 640));
        QVERIFY(analytics->events.isEmpty());
        QCOMPARE(card->shownHeight(), qreal(2000));
        card->handleMeasurement(measurement(2001, 640, 640));
        QCOMPARE(analytics->named(QStringLiteral("html_card_overflow")).size(), 1);
    }

    void overflowWithoutConsentIsOnlyLogged()
    {
        // Shares the recording analytics with the usual manager, so an event sent in spite of the
        // missing consent would be seen here.
        TelemetryManager off(analytics, nullptr);
        configureTelemetryNow(off, std::nullopt);
        card->setTelemetry(&off);
        card->handleMeasurement(measurement(500, 700, 640));
        QCOMPARE(log->startingWith(QStringLiteral("🃏 html card OVERFLOW")).size(), 1);
        QVERIFY(analytics->named(QStringLiteral("html_card_overflow")).isEmpty());
    }

    void tallCardsAreShownUpToTwiceTheScreen()
    {
        QSignalSpy shown(card.get(), &HtmlCardController::shownHeightChanged);
        card->handleMeasurement(measurement(5000, 640, 640));
        QCOMPARE(card->height(), qreal(5000));
        QCOMPARE(reported->at(0), (QVariantList{QStringLiteral("$card"), qreal(5000)}));
        QCOMPARE(card->shownHeight(), qreal(1800));
        QCOMPARE(shown.count(), 1);
        // The measured height grows to 6000, but the shown one is already held at 1800, so no
        // second change is signalled.
        card->handleMeasurement(measurement(6000, 640, 640));
        QCOMPARE(shown.count(), 1);
        // The limit is worked out again without a new measurement: 2 × 1000 lets the card show
        // 2000 of its 6000.
        card->setScreenHeight(1000);
        QCOMPARE(card->shownHeight(), qreal(2000));
    }

    void measurementsArriveOnTheConsoleWithTheToken()
    {
        // Taken from the sandbox the card was given; only lines starting with it are read as
        // measurements.
        const QString prefix = sandbox->measurementPrefix();
        QVERIFY(!prefix.isEmpty());
        // The page's own console lines, and lines forged without the token, are not measurements.
        card->handleConsoleMessage(QStringLiteral(R"({"h":300,"sw":640,"cw":640})"));
        card->handleConsoleMessage(QStringLiteral(R"(k9-card-height {"h":300,"sw":640,"cw":640})"));
        card->handleConsoleMessage(prefix + QStringLiteral("not json"));
        // Valid JSON behind the right prefix, but a list rather than an object with the three
        // keys.
        card->handleConsoleMessage(prefix + QStringLiteral("[300,640,640]"));
        QCOMPARE(card->height(), qreal(60));
        card->handleConsoleMessage(prefix + QStringLiteral(R"({"h":300,"sw":640,"cw":640})"));
        QCOMPARE(card->height(), qreal(300));
        // JSON has no NaN: the page's script sends null, which is no number.
        card->handleConsoleMessage(prefix + QStringLiteral(R"({"h":null,"sw":640,"cw":640})"));
        // Still the earlier height: reading null as the number 0 would have changed it.
        QCOMPARE(card->height(), qreal(300));
        // Another sandbox has another prefix, so a line meant for one is not accepted by a card on
        // the other.
        QVERIFY(HtmlCardSandbox(true, nullptr).measurementPrefix() != prefix);
    }

    void navigationPolicy_data()
    {
        QTest::addColumn<qint64>("pressedAt"); // -1: no press
        QTest::addColumn<qint64>("clickedAt");
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("linkActivated");
        QTest::addColumn<Decision>("decision");

        const QUrl https("https://e.com/a");
        // The reference case: a pressed link with a web address. Most rows after it change one
        // condition and show whether the link still opens.
        QTest::newRow("click right after a press") << qint64(0) << qint64(120) << https << true << Decision::OpenExternally;
        QTest::newRow("http") << qint64(0) << qint64(0) << QUrl("http://e.com") << true << Decision::OpenExternally;
        // The press counts for 1000 milliseconds, the last one included; at 1001 it has expired.
        QTest::newRow("a second after a press") << qint64(0) << qint64(1000) << https << true << Decision::OpenExternally;
        QTest::newRow("later than a second") << qint64(0) << qint64(1001) << https << true << Decision::Cancel;
        QTest::newRow("script click without press") << qint64(-1) << qint64(0) << https << true << Decision::Cancel;
        // Well within the time of the press, but not a link activation, so the press doesn't help
        // it.
        QTest::newRow("scripted location after a press") << qint64(0) << qint64(10) << https << false << Decision::Cancel;
        // From here on press, time and activation are all in order and the address alone decides:
        // just http and https leave the card.
        QTest::newRow("mail link") << qint64(0) << qint64(10) << QUrl("mailto:a@e.com") << true << Decision::Cancel;
        QTest::newRow("relative link") << qint64(0) << qint64(10) << QUrl("notes.html") << true << Decision::Cancel;
        QTest::newRow("own scheme") << qint64(0) << qint64(10) << QUrl("kestrel9://record") << true << Decision::Cancel;
        QTest::newRow("file") << qint64(0) << qint64(10) << QUrl("file:///etc/passwd") << true << Decision::Cancel;
        QTest::newRow("data") << qint64(0) << qint64(10) << QUrl("data:text/html,x") << true << Decision::Cancel;
    }

    void navigationPolicy()
    {
        QFETCH(qint64, pressedAt);
        QFETCH(qint64, clickedAt);
        QFETCH(QUrl, url);
        QFETCH(bool, linkActivated);
        QFETCH(Decision, decision);

        qint64 now = 5000;
        // The policy reads the time through this reference, so the test moves the clock by
        // assigning to `now`, which has to outlive the policy.
        HtmlCardNavigationPolicy policy([&now] { return now; });
        // Uses up the one navigation allowed for the card's own document; without it the URL under
        // test would be let through as the first.
        QCOMPARE(policy.decideNavigation(QUrl("data:text/html,card"), false), Decision::Allow);
        if (pressedAt >= 0) {
            now = 5000 + pressedAt;
            policy.notePress();
        }
        // Both times count from 5000, so the row with 1001 presses at 5000 and clicks at 6001.
        now = 5000 + clickedAt;
        QCOMPARE(policy.decideNavigation(url, linkActivated), decision);
        // Nothing navigates in the card after its own document, and no press opens two links.
        QCOMPARE(policy.decideNavigation(url, linkActivated), Decision::Cancel);
        QCOMPARE(policy.decideNavigation(QUrl("data:text/html,card"), false), Decision::Cancel);
    }

    void theFirstNavigationIsTheCardsOwn()
    {
        HtmlCardNavigationPolicy policy;
        QVERIFY(!policy.didLoadInitial());
        // A different scheme from the data: address used in the other tests: being first is what
        // allows it, not the address.
        QCOMPARE(policy.decideNavigation(QUrl("kestrel9-card://0a1b/"), false), Decision::Allow);
        QVERIFY(policy.didLoadInitial());
    }

    void newWindowsNeverOpenButUserLinksGoToTheBrowser()
    {
        qint64 now = 0;
        HtmlCardNavigationPolicy policy([&now] { return now; });
        // Spends the initial navigation, so that the calls below are judged as they would be in a
        // loaded card.
        policy.decideNavigation(QUrl("data:text/html,card"), false);
        QCOMPARE(policy.decideNewWindow(QUrl("https://e.com"), true), Decision::Cancel);
        policy.notePress();
        // A window the user didn't ask for is refused without spending the press: the next call
        // still opens its link with it.
        QCOMPARE(policy.decideNewWindow(QUrl("https://e.com"), false), Decision::Cancel);
        QCOMPARE(policy.decideNewWindow(QUrl("https://e.com"), true), Decision::OpenExternally);
        // The clock hasn't moved, so it is the spent press, not its age, that refuses the second
        // link.
        QCOMPARE(policy.decideNewWindow(QUrl("https://e.com"), true), Decision::Cancel);
    }

    void onlyOpenedLinksReachTheDesktop()
    {
        // Mail links are listed too, so that one let through by mistake would turn up in
        // `opened.urls`.
        OpenedUrls opened({"http", "https", "mailto"});
        qint64 now = 0;
        card->setClock([&now] { return now; });
        card->decideNavigation(QUrl("data:text/html,card"), false);
        card->decideNavigation(QUrl("https://e.com/unpressed"), true);
        card->notePress();
        // Refused for its scheme, and the press stays available for the web link that follows.
        card->decideNavigation(QUrl("mailto:a@e.com"), true);
        card->decideNavigation(QUrl("https://e.com/pressed"), true);
        card->decideNavigation(QUrl("https://e.com/again"), true);
        QCOMPARE(opened.urls, QList<QUrl>{QUrl("https://e.com/pressed")});
    }

    void failsClosedWithoutTheCardProfile()
    {
        // The sandbox has not made its profile, so no view can be on it.
        QObject view;
        QSignalSpy shows(card.get(), &HtmlCardController::showsContentChanged);
        // Content counts as shown from the start, so the single signal below is the change made by
        // load().
        QVERIFY(card->showsContent());
        card->load(&view);
        QVERIFY(!card->showsContent());
        QCOMPARE(shows.count(), 1);
        QCOMPARE(cardLines(), QStringList{QStringLiteral("🃏 html card not loaded: its view is not on the card profile")});
    }

    void anUnavailableEngineShowsEmptyCards()
    {
        HtmlCardSandbox refused(false, nullptr);
        QVERIFY(!refused.isAvailable());
        QCOMPARE(refused.profile(), nullptr);
        // Giving the card an unavailable sandbox is enough to hide the content; load() is not
        // called.
        card->setSandbox(&refused);
        QVERIFY(!card->showsContent());
    }

    void aRendererThatEndsLeavesAnEmptyPanel()
    {
        QSignalSpy shows(card.get(), &HtmlCardController::showsContentChanged);
        // The two numbers are status and code, in that order, and go into the log line as they
        // are.
        card->rendererTerminated(2, 11);
        QVERIFY(!card->showsContent());
        QCOMPARE(shows.count(), 1);
        QCOMPARE(cardLines(), QStringList{QStringLiteral("🃏 html card renderer ended status=2 code=11; the card shows empty")});
    }

    void engineStartsUnlessRootKeepsTheSandbox_data()
    {
        QTest::addColumn<bool>("root");
        QTest::addColumn<bool>("variableSet");
        QTest::addColumn<QByteArray>("flags");
        QTest::addColumn<bool>("starts");

        // Chromium refuses to run as root with its sandbox on, so root with neither the variable
        // nor the flag is the combination that must not start.
        QTest::newRow("user") << false << false << QByteArray() << true;
        QTest::newRow("root") << true << false << QByteArray() << false;
        QTest::newRow("root, variable set") << true << true << QByteArray() << true;
        QTest::newRow("root, no-sandbox flag") << true << false << QByteArray("--disable-gpu --no-sandbox") << true;
        // Begins with the same letters as the flag but is a different one, so a plain search for
        // the text would wrongly let the engine start.
        QTest::newRow("root, other flags") << true << false << QByteArray("--no-sandboxes --disable-gpu") << false;
        // A value after the equals sign doesn't change which flag it is.
        QTest::newRow("root, flag with value") << true << false << QByteArray("--no-sandbox=1") << true;
    }

    void engineStartsUnlessRootKeepsTheSandbox()
    {
        QFETCH(bool, root);
        QFETCH(bool, variableSet);
        QFETCH(QByteArray, flags);
        QFETCH(bool, starts);
        QCOMPARE(HtmlCardSandbox::engineMayStart(root, variableSet, flags), starts);
    }
};

// The second include below adds the meta object of OpenedUrls, whose class is declared in a header
// and so isn't covered by this file's own .moc.
QTEST_MAIN(TestHtmlCardController)
#include "tst_htmlcardcontroller.moc"
#include "moc_OpenedUrls.cpp"
