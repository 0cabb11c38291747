/*
 * Runs RoomRequests::backfillGap against a fake gateway that answers from a script. For each
 * request the handler notes the "from" token and takes the next entry off the page list, and the
 * tests compare the returned events, the tokens asked for and the log lines. The set-up before
 * each test builds a new session, empties both lists and registers the handler, so a test fills
 * the page list before it starts the run.
 */
#include "session/RoomRequests.h"
#include "session/TimelineIntake.h"

#include "RoomTestFixture.h"
#include "TestHome.h"

#include <QUrlQuery>
#include <QtTest>

namespace {

// One answer of the fake homeserver to a page request.
struct Page {
    int status = 200;
    // A QJsonValue rather than an object, so that a script can also send a body of the wrong
    // shape, such as an array.
    QJsonValue body;
};

QJsonObject timelineEvent(const QString &eventId)
{
    return {{"type", "m.room.message"}, {"event_id", eventId}, {"sender", "@p:t"}, {"content", QJsonObject{{"body", eventId}}}};
}

// `count` events, newest first, with ids "<prefix><count-1>" … "<prefix>0".
QJsonArray events(const QString &prefix, int count)
{
    QJsonArray chunk;
    // Counts down because a page fetched backwards lists the newest event first; the highest index
    // is the newest.
    for (int index = count - 1; index >= 0; --index)
        chunk.append(timelineEvent(prefix + QString::number(index)));
    return chunk;
}

// Without `end` the key is left out altogether rather than sent as null; that is how a server says
// there is nothing older.
Page page(const QJsonArray &chunk, const std::optional<QString> &end)
{
    QJsonObject body{{"chunk", chunk}};
    if (end)
        body.insert("end", *end);
    return {200, body};
}

} // namespace

// Lets QTest carry pages in a data column. The macro has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Page)

// Filling the gap of a limited timeline: pages back from "prev_batch" until a known event, the
// end of the history or a failure, never looping on tokens a server hands back again and never
// past the page limit; the events come back oldest first.
class TestRoomBackfill : public QObject
{
    Q_OBJECT

    TestHome home;
    RoomFixture f;
    QList<Page> pages;
    QStringList fromTokens;

    // Waits until the whole run is over and returns its events. The default "T0" is the token the
    // tests expect first in `fromTokens`.
    QList<SyncEvent> backfill(const std::optional<QString> &token = QString("T0"))
    {
        return awaitTask(
            RoomRequests::backfillGap(&f.session->timeline(), f.session->connection().gateway(), "!r:t", token));
    }

    static QStringList ids(const QList<SyncEvent> &events)
    {
        QStringList found;
        // An event without an id shows up as "-" instead of vanishing, so the list keeps its
        // length.
        for (const SyncEvent &event : events)
            found.append(event.eventId.value_or("-"));
        return found;
    }

private slots:
    void init()
    {
        QVERIFY(f.setUp(home.path()));
        pages.clear();
        fromTokens.clear();
        // The route is matched in encoded form: the room "!r:t" appears in the path as "%21r%3At".
        f.gateway->onRequest("GET", "/_matrix/client/v3/rooms/%21r%3At/messages", [this](const FakeGatewayRequest &request) {
            // Noted before the script is consulted, so a request beyond its end is recorded too.
            // Decoding lets the tests compare plain tokens.
            fromTokens.append(QUrlQuery(QUrl(request.path).query()).queryItemValue("from", QUrl::FullyDecoded));
            // takeFirst() must not be called on an empty list; a run that asks for more than was
            // scripted gets a 404 instead.
            if (pages.isEmpty())
                return FakeGatewayReply::json(404, QJsonObject());
            const Page next = pages.takeFirst();
            return FakeGatewayReply::json(next.status, next.body);
        });
    }
    void cleanup() { f.tearDown(); }

    void theTokenIsEncodedIntoTheQuery()
    {
        // A single page without an end token keeps the run to one request.
        pages = {page(events("$a", 1), std::nullopt)};

        backfill(QString("a/b+c"));

        QCOMPARE(f.gateway->requests().size(), 1);
        // Both "/" and "+" must be escaped; many servers read a bare plus in a query as a space.
        QCOMPARE(f.gateway->requests().first().path,
                 QString("/_matrix/client/v3/rooms/%21r%3At/messages?dir=b&limit=200&from=a%2Fb%2Bc"));
    }

    void theRunStops_data()
    {
        QTest::addColumn<QList<Page>>("script");
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<QStringList>("collected");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("done");

        // The page holds $a0, $known, $older. Collecting stops at $known, so $older is dropped
        // although it was never marked as seen: chunk=3 but gapTotal=1.
        QJsonArray withKnown = events("$a", 1);
        withKnown.append(timelineEvent("$known"));
        withKnown.append(timelineEvent("$older"));
        QTest::newRow("at a known event")
            << QList<Page>{page(withKnown, QString("A"))} << QStringList{"T0"} << QStringList{"$a0"}
            << "🕳️ backfill !r:t page=1 chunk=3 gapTotal=1 hitKnown=true end=A" << "1 gap event(s) over 1 page(s)";
        QTest::newRow("at a known first event")
            << QList<Page>{page(QJsonArray{timelineEvent("$known"), timelineEvent("$x")}, QString("A"))} << QStringList{"T0"}
            << QStringList{} << "🕳️ backfill !r:t page=1 chunk=2 gapTotal=0 hitKnown=true end=A"
            << "0 gap event(s) over 1 page(s)";
        QTest::newRow("without end")
            << QList<Page>{page(events("$a", 2), std::nullopt)} << QStringList{"T0"} << QStringList{"$a0", "$a1"}
            << "🕳️ backfill !r:t page=1 chunk=2 gapTotal=2 hitKnown=false end=nil" << "2 gap event(s) over 1 page(s)";
        // Asking with T0 again would only repeat the page, so the run stops after one request and
        // keeps what it got.
        QTest::newRow("end equal to the token used")
            << QList<Page>{page(events("$a", 1), QString("T0"))} << QStringList{"T0"} << QStringList{"$a0"}
            << "🕳️ backfill !r:t page=1 chunk=1 gapTotal=1 hitKnown=false end=T0" << "1 gap event(s) over 1 page(s)";
        // The empty page still offers token B, but it is not followed: only T0 and A are asked
        // for.
        QTest::newRow("at an empty page")
            << QList<Page>{page(events("$a", 1), QString("A")), page({}, QString("B"))} << QStringList{"T0", "A"}
            << QStringList{"$a0"} << "🕳️ backfill !r:t page=2 chunk=0 gapTotal=1 hitKnown=false end=B"
            << "1 gap event(s) over 2 page(s)";
        // The failed page counts towards the total of two pages, and the three events of the first
        // page are kept.
        QTest::newRow("at an HTTP error")
            << QList<Page>{page(events("$a", 3), QString("A")), Page{500, QJsonObject{{"errcode", "M_UNKNOWN"}}}}
            << QStringList{"T0", "A"} << QStringList{"$a0", "$a1", "$a2"} << "🕳️ backfill !r:t page=2 HTTP 500 — stopping"
            << "3 gap event(s) over 2 page(s)";
        QTest::newRow("at a body that is no object")
            << QList<Page>{Page{200, QJsonArray{1}}} << QStringList{"T0"} << QStringList{}
            << "🕳️ backfill !r:t page=1 bad JSON — stopping" << "0 gap event(s) over 1 page(s)";
        // The tokens run T0, A, B and then A again. Comparing only with the token just used, B,
        // would miss the loop, so the run has to remember all it has used. The third page's event
        // is still kept.
        QTest::newRow("at a token used earlier in the run")
            << QList<Page>{page(events("$a", 1), QString("A")), page(events("$b", 1), QString("B")),
                           page(events("$c", 1), QString("A"))}
            << QStringList{"T0", "A", "B"} << QStringList{"$c0", "$b0", "$a0"}
            << "🕳️ backfill !r:t page=3 end=A was used earlier in this run — stopping" << "3 gap event(s) over 3 page(s)";
    }

    void theRunStops()
    {
        QFETCH(QList<Page>, script);
        QFETCH(QStringList, tokens);
        QFETCH(QStringList, collected);
        QFETCH(QString, line);
        QFETCH(QString, done);
        pages = script;
        // Must happen before the run: the ids the timeline has seen are what marks an event as
        // known.
        f.session->timeline().addSeenEventIds({"$known"});

        QCOMPARE(ids(backfill()), collected);

        QCOMPARE(fromTokens, tokens);
        QVERIFY2(f.log->contains(line), qPrintable(f.log->messages().join('\n')));
        QVERIFY(f.log->contains("🕳️ backfill !r:t done: " + done));
        // None of these stops is reported as an error, not even the HTTP 500 or the bad body; they
        // appear only in the log.
        QVERIFY(f.reportSites().isEmpty());
    }

    void threeFullPagesComeBackOldestFirst()
    {
        pages = {page(events("$p1-", 200), QString("A")), page(events("$p2-", 200), QString("B")),
                 page(events("$p3-", 200), std::nullopt)};

        const QStringList found = ids(backfill());

        QCOMPARE(found.size(), 600);
        QCOMPARE(found.first(), QString("$p3-0"));
        QCOMPARE(found.at(199), QString("$p3-199"));
        // The seam between pages: $p3-, fetched last, fills places 0 to 199, and $p2- starts at
        // 200. The order is reversed across the pages as well as within each.
        QCOMPARE(found.at(200), QString("$p2-0"));
        QCOMPARE(found.last(), QString("$p1-199"));
        QVERIFY(f.log->contains("🕳️ backfill !r:t done: 600 gap event(s) over 3 page(s)"));
    }

    void aRunEndsAtThePageLimit()
    {
        // Sixty pages, each with a new token and unseen events, so that nothing but the page limit
        // can end the run.
        for (int index = 1; index <= 60; ++index)
            pages.append(page(events(QString("$p%1-").arg(index), 200), QString("T%1").arg(index)));

        // 50 pages of 200 events each; the ten pages left in the script are never requested.
        QCOMPARE(backfill().size(), 10000);

        QCOMPARE(fromTokens.size(), 50);
        QVERIFY(f.log->contains("🕳️ backfill !r:t stopped at the page limit (50 pages) — older events not fetched"));
        QVERIFY(f.log->contains("🕳️ backfill !r:t done: 10000 gap event(s) over 50 page(s)"));
    }

    void aFailedRequestKeepsTheEventsOfEarlierPages()
    {
        pages = {page(events("$a", 2), QString("A"))};
        // Takes the place of the handler from init for the same route, so that the second request,
        // with token A, loses its connection while the first is answered as usual.
        f.gateway->onRequest("GET", "/_matrix/client/v3/rooms/%21r%3At/messages", [this](const FakeGatewayRequest &request) {
            if (request.path.endsWith("from=A")) {
                f.gateway->dropConnection();
                return FakeGatewayReply::hold();
            }
            const Page next = pages.takeFirst();
            return FakeGatewayReply::json(next.status, next.body);
        });

        QCOMPARE(ids(backfill()), (QStringList{"$a0", "$a1"}));

        // Only the start of the line is compared, since the rest is the error text of the failed
        // request.
        QCOMPARE(f.log->startingWith("🕳️ backfill !r:t page=2 failed: ").size(), 1);
        // Unlike an HTTP error status, a broken connection is also reported, once, under this site
        // name.
        QCOMPARE(f.reportSites(), QStringList{"MatrixSession.backfillGap"});
        QVERIFY(f.log->contains("🕳️ backfill !r:t done: 2 gap event(s) over 2 page(s)"));
    }

    void nothingIsAskedForWithoutATokenOrAGateway()
    {
        // A missing token and an empty one are treated alike: each logs one skip line, hence the
        // two counted below.
        QVERIFY(backfill(std::nullopt).isEmpty());
        QVERIFY(backfill(QString()).isEmpty());
        QCOMPARE(f.log->startingWith("🕳️ backfill skipped for !r:t — limited but no prev_batch token").size(), 2);

        // Without a gateway the run ends silently. The log is cleared first so that the two skip
        // lines above do not spoil the check for no messages.
        f.session->connection().setGateway(nullptr);
        f.log->clear();
        QVERIFY(backfill().isEmpty());
        QVERIFY(f.log->messages().isEmpty());
        // The request list was not cleared in between, so this covers all three calls.
        QVERIFY(f.gateway->requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRoomBackfill)
#include "tst_roombackfill.moc"
