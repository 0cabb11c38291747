/*
 * Drives a room's view model directly, with a fake session in place of the network and a scripted
 * store whose fetches and saves can be made to fail. Messages go in through insertMessage, which
 * refuses duplicates found in the window or the store context, and reach the store file when
 * persistContext saves or the outermost sync frame closes. The tests read the outcome from several
 * sides: the model's rows, the store's saved texts and save count, captured log lines, and the
 * sites reported to a recording crash reporter. That reporter is installed process-wide, so init
 * and cleanup have to frame each test.
 */
#include "rooms/RoomViewModel.h"
#include "rooms/ScrollMemory.h"
#include "rooms/MessageWindow.h"
#include "telemetry/NonFatalReporter.h"

#include "FakeSessionApi.h"
#include "LogCapture.h"
#include "RecordingCrashReporting.h"
#include "ScriptedStore.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

namespace {

const QString room = QStringLiteral("!room:example.org");

// Times are whole seconds after one fixed instant, so tests order messages with small numbers:
// at(5) is 1'700'000'005'000 ms since the epoch. Equal arguments give equal times, which the tests
// of ties rely on.
QDateTime at(qint64 seconds)
{
    return QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + seconds * 1000, Qt::UTC);
}

// Each call makes a new record with its own random id, so two messages with equal text and time
// are still different records. Without msgId the id is absent, which is not the same as an empty
// one; the tests use both.
std::shared_ptr<ChatMessage> message(const QString &text, qint64 seconds, std::optional<QString> msgId = std::nullopt,
                                     const QString &roomId = room)
{
    return std::make_shared<ChatMessage>(ChatMessage::Fields{
        .id = QUuid::createUuid(),
        .msgId = std::move(msgId),
        .text = text,
        .timestamp = at(seconds),
        .roomId = roomId,
    });
}

// Row order, not sorted here, so a comparison with a list also checks where the model placed each
// message.
QStringList texts(const RoomViewModel &model)
{
    QStringList result;
    for (const auto &record : model.messages()->messages())
        result.append(record->text());
    return result;
}

using Change = std::function<void(RoomViewModel &)>;

} // namespace

// Lets the lambdas travel as test data: addColumn and QFETCH store values in the meta-type system.
// It must stand outside the unnamed namespace and before the first addColumn<Change>.
Q_DECLARE_METATYPE(Change)

class TestRoomViewModel : public QObject
{
    Q_OBJECT

    ScriptedStore store;
    // Shared with the process-wide reporter while a test runs; init makes a new one, so
    // reportedSites never shows reports of an earlier test.
    std::shared_ptr<RecordingCrashReporting> crashReports;
    // One fake serves the whole class and nothing here clears its calls. startsEmpty expects an
    // empty call list, and Qt Test runs the slots in the order they are declared, so that test
    // should stay first.
    FakeSessionApi session;

    // The model works on the same context the test holds, so a test can plant records behind the
    // model's back or look at unsaved changes. Needs init to have opened the store.
    std::unique_ptr<RoomViewModel> roomWithStore()
    {
        auto model = std::make_unique<RoomViewModel>(room, session);
        model->setModelContext(store.context);
        return model;
    }

    // Sites in the order they were reported; comparing the full list also proves that nothing else
    // was reported.
    QStringList reportedSites() const
    {
        QStringList sites;
        for (const auto &report : crashReports->reports())
            sites.append(report.site());
        return sites;
    }

private slots:
    // Runs before each test and again before each data row. Some tests end with a failure switch
    // still on or with saves counted, so the next one depends on the store starting afresh here.
    void init()
    {
        store.open();
        crashReports = std::make_shared<RecordingCrashReporting>();
        NonFatalReporter::shared().setClient(crashReports);
    }

    // The reporter outlives the test object's tests, so the recorder is taken out again; Qt Test
    // calls this after a failed test too.
    void cleanup() { NonFatalReporter::shared().setClient(nullptr); }

    void startsEmpty()
    {
        // Built without a store on purpose: the model context must be absent until setModelContext
        // is called.
        RoomViewModel model(room, session);
        QCOMPARE(model.roomId(), room);
        QCOMPARE(model.messages()->count(), 0);
        QCOMPARE(model.isAgentBusy(), false);
        QCOMPARE(model.busyStartTime(), std::nullopt);
        // These defaults are also the starting point of observablesNotifyOnlyOnChange, whose
        // "same" setters write them back; a changed default has to be changed there as well.
        QCOMPARE(model.busyPhase(), QStringLiteral("Thinking"));
        QCOMPARE(model.scrollRevision(), 0);
        QCOMPARE(model.sendScrollRevision(), 0);
        QCOMPARE(model.savedAnchorMsgId(), std::nullopt);
        QCOMPARE(model.savedWasPinned(), true);
        QCOMPARE(model.isLoadingOlder(), false);
        // Compares addresses: the model must refer to the session it was given, not to a copy.
        QCOMPARE(&model.session(), &session);
        QVERIFY(!model.modelContext());
        QCOMPARE(model.didLoadHistory(), false);
        QCOMPARE(model.didLoadAllOlder(), false);
        QVERIFY(model.scroll().cardHeights().isEmpty());
        QCOMPARE(model.persistence().batchDepth(), 0);
        QCOMPARE(model.persistence().batchNeedsSave(), false);
        QCOMPARE(model.window().lastOlderLoadAt(), std::nullopt);
        QCOMPARE(model.peerReadWatermark(), std::nullopt);
        QVERIFY(model.peerReadEventIds().isEmpty());
        QCOMPARE(model.currentStreamId(), std::nullopt);
        QCOMPARE(model.currentStreamText(), QString());
        QCOMPARE(model.currentStreamMessageId(), std::nullopt);
        QVERIFY(model.emittedToolStarts().isEmpty());
        QCOMPARE(model.lastEventId(), std::nullopt);
        QCOMPARE(model.busy().latestStatusTs(), 0);
        QVERIFY(!model.busy().busyTTLTask());
        // Making it touched nothing.
        QVERIFY(session.calls.isEmpty());
    }

    // Setting an observable to the value it holds notifies nobody; another value notifies once.
    void observablesNotifyOnlyOnChange_data()
    {
        // SIGNAL() yields a string with a type code in front of the signature, which is the form
        // QSignalSpy's string constructor wants. Kept as bytes, it can be a table column.
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<Change>("same");
        QTest::addColumn<Change>("other");
        QTest::newRow("isAgentBusy") << QByteArray(SIGNAL(isAgentBusyChanged()))
                                     << Change([](RoomViewModel &m) { m.setIsAgentBusy(false); })
                                     << Change([](RoomViewModel &m) { m.setIsAgentBusy(true); });
        QTest::newRow("busyStartTime") << QByteArray(SIGNAL(busyStartTimeChanged()))
                                       << Change([](RoomViewModel &m) { m.setBusyStartTime(std::nullopt); })
                                       << Change([](RoomViewModel &m) { m.setBusyStartTime(at(1)); });
        QTest::newRow("busyPhase") << QByteArray(SIGNAL(busyPhaseChanged()))
                                   << Change([](RoomViewModel &m) { m.setBusyPhase(QStringLiteral("Thinking")); })
                                   << Change([](RoomViewModel &m) { m.setBusyPhase(QStringLiteral("Working")); });
        QTest::newRow("scrollRevision") << QByteArray(SIGNAL(scrollRevisionChanged()))
                                        << Change([](RoomViewModel &m) { m.setScrollRevision(0); })
                                        << Change([](RoomViewModel &m) { m.setScrollRevision(1); });
        QTest::newRow("sendScrollRevision") << QByteArray(SIGNAL(sendScrollRevisionChanged()))
                                            << Change([](RoomViewModel &m) { m.setSendScrollRevision(0); })
                                            << Change([](RoomViewModel &m) { m.setSendScrollRevision(1); });
        // Absent and empty are different values: going from nullopt to an empty string must
        // notify, although both would look like an empty text.
        QTest::newRow("savedAnchorMsgId absent")
            << QByteArray(SIGNAL(savedAnchorMsgIdChanged()))
            << Change([](RoomViewModel &m) { m.setSavedAnchorMsgId(std::nullopt); })
            << Change([](RoomViewModel &m) { m.setSavedAnchorMsgId(QString("")); });
        // Goes through the QVariant setter instead of the typed one. An invalid QVariant stands
        // for absent, so on a new model it changes nothing.
        QTest::newRow("savedAnchorMsgId text")
            << QByteArray(SIGNAL(savedAnchorMsgIdChanged()))
            << Change([](RoomViewModel &m) { m.setSavedAnchorMsgIdValue(QVariant()); })
            << Change([](RoomViewModel &m) { m.setSavedAnchorMsgIdValue("M1"); });
        QTest::newRow("savedWasPinned") << QByteArray(SIGNAL(savedWasPinnedChanged()))
                                        << Change([](RoomViewModel &m) { m.setSavedWasPinned(true); })
                                        << Change([](RoomViewModel &m) { m.setSavedWasPinned(false); });
        // The flag is set on the window object, yet the spy listens to the room model, so the
        // change has to be passed on to the model's own signal.
        QTest::newRow("isLoadingOlder") << QByteArray(SIGNAL(isLoadingOlderChanged()))
                                        << Change([](RoomViewModel &m) { m.window().setIsLoadingOlder(false); })
                                        << Change([](RoomViewModel &m) { m.window().setIsLoadingOlder(true); });
    }

    // Needs a new model for each row, since "same" is only a no-op while the model holds its
    // defaults. The expected totals run 0, 1, 1, 2: no change, a change, the same value repeated,
    // and the way back, which is a change again.
    void observablesNotifyOnlyOnChange()
    {
        QFETCH(QByteArray, signal);
        QFETCH(Change, same);
        QFETCH(Change, other);
        RoomViewModel model(room, session);
        QSignalSpy spy(&model, signal.constData());
        same(model);
        QCOMPARE(spy.size(), 0);
        other(model);
        QCOMPARE(spy.size(), 1);
        other(model);
        QCOMPARE(spy.size(), 1);
        same(model);
        QCOMPARE(spy.size(), 2);
    }

    void qmlSeesAbsentValuesAsNull()
    {
        RoomViewModel model(room, session);
        QVERIFY(model.property("savedAnchorMsgId").isNull());
        QVERIFY(model.property("busyStartTime").isNull());
        // setProperty takes the route QML uses, through the meta-object, and returns false when
        // the property is missing or not writable, so the result is checked too.
        QVERIFY(model.setProperty("savedAnchorMsgId", QStringLiteral("M1")));
        QCOMPARE(model.savedAnchorMsgId(), std::optional<QString>("M1"));
        // A JavaScript null reaches C++ as a QVariant holding nullptr, not as an invalid QVariant;
        // both forms must clear the anchor.
        QVERIFY(model.setProperty("savedAnchorMsgId", QVariant::fromValue(nullptr)));
        QCOMPARE(model.savedAnchorMsgId(), std::nullopt);
        model.setBusyStartTime(at(5));
        QCOMPARE(model.property("busyStartTime").toDateTime(), at(5));
    }

    void messageKey_data()
    {
        QTest::addColumn<std::optional<QString>>("msgId");
        QTest::addColumn<QString>("key");
        QTest::newRow("message id") << std::optional<QString>("M1") << "M1";
        // Presence decides, not content: an empty message id is still used as the key and does not
        // fall back to the record's id.
        QTest::newRow("empty message id") << std::optional<QString>("") << "";
        // Without a message id the key is the record's UUID in upper case and without braces,
        // while the test sets it in lower case with braces. A key formatted otherwise would not
        // match.
        QTest::newRow("none") << std::optional<QString>() << "6F1C2A47-94A5-4C8F-B0A2-5B1D7E3C9F10";
    }

    void messageKey()
    {
        QFETCH(std::optional<QString>, msgId);
        QFETCH(QString, key);
        auto record = message("x", 1, msgId);
        record->setId(QUuid("{6f1c2a47-94a5-4c8f-b0a2-5b1d7e3c9f10}"));
        QCOMPARE(RoomViewModel::messageKey(*record), key);
    }

    void anchorFindsTheOldestMatch()
    {
        RoomViewModel model(room, session);
        auto older = message("older", 1, QStringLiteral("K"));
        auto newer = message("newer", 2, QStringLiteral("K"));
        auto other = message("other", 3);
        // setMessages fills the rows directly; insertMessage would refuse the second "K" as a
        // duplicate.
        model.messages()->setMessages({older, newer, other});
        // Two rows carry the key "K" and the one nearer the top wins, here the message at second
        // 1.
        QCOMPARE(model.messageIdForAnchor(QStringLiteral("K")), older->id());
        // A message without a message id must be found by the UUID key that messageKey makes for
        // it, so both methods have to agree on the format.
        QCOMPARE(model.messageIdForAnchor(RoomViewModel::messageKey(*other)), other->id());
        QCOMPARE(model.messageIdForAnchor(QStringLiteral("nothing")), std::nullopt);
        QCOMPARE(model.messageIdForAnchor(std::nullopt), std::nullopt);
    }

    void cardHeights_data()
    {
        QTest::addColumn<QList<double>>("heights");
        // Doubles as cardHeight's own answer for an unknown card, so -1 can be compared directly.
        // It cannot clash with a kept height, as heights of zero and below are refused.
        QTest::addColumn<double>("kept"); // -1: none
        QTest::newRow("zero") << QList<double>{0} << -1.0;
        QTest::newRow("negative") << QList<double>{-1} << -1.0;
        // NaN compares false with everything, so a plain "height <= 0" test would let it through;
        // it needs a check that rejects it as well.
        QTest::newRow("not a number") << QList<double>{std::nan("")} << -1.0;
        // A small first height is kept: a card without a height is not treated as one of height 0,
        // from which 0.25 would be within the tolerance.
        QTest::newRow("first") << QList<double>{0.25} << 0.25;
        // The bound itself still counts as unchanged: 100.5 differs by exactly 0.5, so 100 stays.
        // In the row with 100.6 the difference is 0.6 and the new height replaces the old.
        QTest::newRow("within half a point") << QList<double>{100, 100.5} << 100.0;
        QTest::newRow("within half a point below") << QList<double>{100, 99.5} << 100.0;
        QTest::newRow("beyond half a point") << QList<double>{100, 100.6} << 100.6;
        QTest::newRow("zero after a height") << QList<double>{100, 0} << 100.0;
    }

    void cardHeights()
    {
        QFETCH(QList<double>, heights);
        QFETCH(double, kept);
        RoomViewModel model(room, session);
        // Heights are reported one after another for one card, so each is judged against what the
        // earlier ones left behind.
        for (double height : heights)
            model.setCardHeight(QStringLiteral("card"), height);
        QCOMPARE(model.cardHeight(QStringLiteral("card")), kept);
        QCOMPARE(model.cardHeight(QStringLiteral("other")), -1.0);
    }

    // Time order; a message goes after every message of the same time.
    void insertsKeepTimeOrder()
    {
        auto model = roomWithStore();
        // Checks the model's rows, indexes and signals during each insertion and turns an
        // inconsistency into a test failure.
        QAbstractItemModelTester tester(model->messages(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(model->messages(), &QAbstractItemModel::rowsInserted);
        QVERIFY(model->insertMessage(message("b1", 2), "receive_text"));
        QVERIFY(model->insertMessage(message("c", 3), "receive_text"));
        QVERIFY(model->insertMessage(message("a", 1), "receive_text"));
        // The rows are a, b1, c at this point; b2 shares b1's time and goes between b1 and c. b3
        // then follows b2, so equal times keep their order of arrival.
        QVERIFY(model->insertMessage(message("b2", 2), "receive_text"));
        QVERIFY(model->insertMessage(message("b3", 2), "receive_text"));
        QCOMPARE(texts(*model), QStringList({"a", "b1", "b2", "b3", "c"}));
        // One signal for each message: rows are inserted singly, not by resetting the model, and
        // the insertion of "a" at the top is no exception.
        QCOMPARE(inserted.size(), 5);
        // In the context at once, in the file at the next save.
        QCOMPARE(store.storedTexts(room), QStringList());
        QVERIFY(store.context->hasChanges());
        model->persistContext();
        QCOMPARE(store.storedTexts(room), QStringList({"a", "b1", "b2", "b3", "c"}));
    }

    void messagesWithoutIdAreNeverDuplicates()
    {
        auto model = roomWithStore();
        LogCapture log;
        QVERIFY(model->insertMessage(message("one", 1), "receive_text"));
        QVERIFY(model->insertMessage(message("two", 1), "receive_text"));
        // For the duplicate check an empty id counts as no id, unlike in messageKey, where it is a
        // key of its own. Otherwise "four" would be refused because of "three".
        QVERIFY(model->insertMessage(message("three", 1, QString("")), "receive_text"));
        QVERIFY(model->insertMessage(message("four", 1, QString("")), "receive_text"));
        QCOMPARE(model->messages()->count(), 4);
        QVERIFY(log.messages().isEmpty());
    }

    void duplicatesAreRefused_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("sites");
        // Shared by three rows, because a message found in the file, one pending in the context
        // and a failed check end in the same refusal.
        const QString blockedStored = "🧵 blocked duplicate stored message room=" + room
            + " msg_id=M1 reason=receive_text";
        QTest::newRow("in memory") << "memory"
                                   << QStringList{"🧵 blocked duplicate in-memory message room=" + room
                                                  + " msg_id=M1 reason=receive_text"}
                                   << QStringList();
        QTest::newRow("only in the store") << "store" << QStringList{blockedStored} << QStringList();
        QTest::newRow("unsaved in the context") << "context" << QStringList{blockedStored} << QStringList();
        // When the store cannot answer, the message is taken as already stored. That gives two
        // lines, the failed check and then the block, and one report. The first line is cut short
        // because the error text goes on after it.
        QTest::newRow("store check fails")
            << "failing"
            << QStringList{"🧵 duplicate check failed closed room=" + room + " msg_id=M1: storage(\"injected failure",
                           blockedStored}
            << QStringList{"RoomViewModel.storedMessageExists"};
    }

    void duplicatesAreRefused()
    {
        QFETCH(QString, where);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, sites);
        auto model = roomWithStore();
        auto first = message("first", 1, QStringLiteral("M1"));
        if (where == "memory") {
            QVERIFY(model->insertMessage(first, "receive_text"));
        } else if (where == "store") {
            // Inserted into the context, not through the model, so the window stays empty and the
            // in-memory check cannot find it. The "context" branch leaves out the save, so the
            // lookup must also see pending inserts.
            store.context->insert(first);
            store.context->save();
        } else if (where == "context") {
            store.context->insert(first);
        } else {
            store.failFetches = true;
        }
        // One row in the "memory" case, none in the others; the refused insert must leave the
        // number as it is.
        const int rows = model->messages()->count();

        LogCapture log;
        QVERIFY(!model->insertMessage(message("second", 2, QStringLiteral("M1")), "receive_text"));
        // Log lines are written asynchronously, so the capture is complete only after this wait.
        AppLog::waitForPendingWrites();
        QCOMPARE(model->messages()->count(), rows);
        QCOMPARE(log.messages().size(), lines.size());
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(log.messages().at(i).startsWith(lines.at(i)), qPrintable(log.messages().at(i)));
        QCOMPARE(reportedSites(), sites);
        // The same message id in another room is no duplicate.
        store.failFetches = false;
        // Fetches work again by now, so this insert is accepted on a real lookup: the store still
        // holds M1 in three of the cases, but under the first room's id.
        auto elsewhere = std::make_unique<RoomViewModel>("!elsewhere:example.org", session);
        elsewhere->setModelContext(store.context);
        QVERIFY(elsewhere->insertMessage(message("third", 3, QStringLiteral("M1"), "!elsewhere:example.org"),
                                         "receive_text"));
    }

    // Re-inserting a record the window already holds is not an in-memory duplicate of itself; it is
    // then found in the store context.
    void theSameRecordIsNotItsOwnDuplicate()
    {
        auto model = roomWithStore();
        auto record = message("once", 1, QStringLiteral("M1"));
        QVERIFY(model->insertMessage(record, "send_text"));
        LogCapture log;
        QVERIFY(!model->insertMessage(record, "send_text"));
        AppLog::waitForPendingWrites();
        QCOMPARE(log.messages(),
                 QStringList{"🧵 blocked duplicate stored message room=" + room + " msg_id=M1 reason=send_text"});
        QCOMPARE(model->messages()->count(), 1);
    }

    void eventLookUpFailsClosed()
    {
        auto model = roomWithStore();
        auto stored = message("sent", 1, QStringLiteral("M1"));
        stored->setMatrixEventId(QStringLiteral("$sent"));
        store.context->insert(stored);
        // Found although nothing has been saved: the lookup covers records still pending in the
        // context.
        QVERIFY(model->storedEventExists(QStringLiteral("$sent")));
        QVERIFY(!model->storedEventExists(QStringLiteral("$other")));

        store.failFetches = true;
        LogCapture log;
        // The same question was answered with false just above. With fetches failing it turns to
        // true, so an event that cannot be looked up is treated as known.
        QVERIFY(model->storedEventExists(QStringLiteral("$other")));
        AppLog::waitForPendingWrites();
        QCOMPARE(log.messages().size(), 1);
        QVERIFY(
            log.messages().first().startsWith("🧵 own-echo check failed closed room=" + room + " event_id=$other: "));
        // A site of its own, distinct from the message id check, so reports tell the two lookups
        // apart.
        QCOMPARE(reportedSites(), QStringList{"RoomViewModel.storedMessageExists.eventId"});
    }

    void withoutStoreEverythingStaysInMemory()
    {
        RoomViewModel model(room, session);
        // Without a context there is nothing to look in or save to: lookups answer false instead
        // of failing closed, and saves and frames pass without effect. The store opened by init
        // serves as the witness that nothing reached it.
        QVERIFY(model.insertMessage(message("a", 1, QStringLiteral("M1")), "send_text"));
        QVERIFY(!model.persistence().storedMessageExists(QStringLiteral("M1")));
        QVERIFY(!model.storedEventExists(QStringLiteral("$e")));
        model.persistContext();
        model.openSyncFrame();
        model.persistContext();
        model.closeSyncFrame();
        QCOMPARE(texts(model), QStringList{"a"});
        QVERIFY(!store.context->hasChanges());
        QCOMPARE(store.saves, 0);
    }

    // A save that fails is reported; the window and the context keep the change for the next save.
    void failedSaveIsKeptForTheNext()
    {
        auto model = roomWithStore();
        QVERIFY(model->insertMessage(message("a", 1, QStringLiteral("M1")), "send_text"));
        store.failSaves = true;
        LogCapture log;
        model->persistContext();
        QCOMPARE(reportedSites(), QStringList{"RoomViewModel.persistContext"});
        QCOMPARE(texts(*model), QStringList{"a"});
        QCOMPARE(store.storedTexts(room), QStringList());

        store.failSaves = false;
        // Adds a second change before the retry, so the next save must write both: "a", left over
        // from the failed one, and "b".
        QVERIFY(model->insertMessage(message("b", 2, QStringLiteral("M2")), "send_text"));
        model->persistContext();
        QCOMPARE(store.storedTexts(room), QStringList({"a", "b"}));
        AppLog::waitForPendingWrites();
        // The failure goes to the crash reporter alone, not to the log.
        QVERIFY(log.messages().isEmpty());
    }

    // Inside a sync frame store.saves wait for its close: one save per frame, however many changes.
    void frameSavesOnceAtItsClose()
    {
        auto model = roomWithStore();
        LogCapture log;
        model->openSyncFrame();
        for (int i = 1; i <= 3; ++i) {
            QVERIFY(model->insertMessage(message(QString::number(i), i, QString("M%1").arg(i)), "receive_text"));
            // Asks for a save three times while the frame is open. Each request just marks the
            // batch, so the count stays 0 until the close makes it 1.
            model->persistContext();
        }
        QCOMPARE(store.saves, 0);
        QVERIFY(model->persistence().batchNeedsSave());
        QCOMPARE(store.storedTexts(room), QStringList());

        int animationFreeRuns = 0;
        // The caller may wrap the closing work, which arrives as a function the wrapper has to
        // call. It must be handed over once, not once for each change.
        model->closeSyncFrame([&](const std::function<void()> &work) {
            ++animationFreeRuns;
            work();
        });
        AppLog::waitForPendingWrites();
        QCOMPARE(store.saves, 1);
        QCOMPARE(animationFreeRuns, 1);
        QVERIFY(!model->persistence().batchNeedsSave());
        QCOMPARE(model->persistence().batchDepth(), 0);
        QCOMPARE(store.storedTexts(room), QStringList({"1", "2", "3"}));
        QCOMPARE(log.messages(), QStringList{"💾 frame save room=" + room});
    }

    void nestedFramesSaveAtTheOutermostClose()
    {
        auto model = roomWithStore();
        model->openSyncFrame();
        model->openSyncFrame();
        QVERIFY(model->insertMessage(message("a", 1), "receive_text"));
        model->persistContext();
        model->closeSyncFrame();
        // Depth goes from 2 to 1 here, and the mark set inside the inner frame has to survive
        // until the outer close saves.
        QCOMPARE(model->persistence().batchDepth(), 1);
        QCOMPARE(store.saves, 0);
        QVERIFY(model->persistence().batchNeedsSave());
        model->closeSyncFrame();
        QCOMPARE(store.saves, 1);
        QCOMPARE(store.storedTexts(room), QStringList{"a"});

        // A close without an open frame changes nothing.
        model->closeSyncFrame();
        // The depth stops at 0. At -1 the next openSyncFrame would only bring it back to 0, and
        // saves inside that frame would no longer wait.
        QCOMPARE(model->persistence().batchDepth(), 0);
        QCOMPARE(store.saves, 1);
    }

    // The mark left by persistContext triggers the save, not the close itself; a frame without one
    // writes nothing and logs no frame save line.
    void frameWithoutChangesDoesNotSave()
    {
        auto model = roomWithStore();
        LogCapture log;
        model->openSyncFrame();
        model->closeSyncFrame();
        AppLog::waitForPendingWrites();
        QCOMPARE(store.saves, 0);
        QVERIFY(log.messages().isEmpty());
    }

    void failedFrameSaveIsReportedQuietly()
    {
        auto model = roomWithStore();
        model->openSyncFrame();
        QVERIFY(model->insertMessage(message("a", 1), "receive_text"));
        model->persistContext();
        store.failSaves = true;
        LogCapture log;
        model->closeSyncFrame();
        AppLog::waitForPendingWrites();
        QVERIFY(log.messages().isEmpty());
        QCOMPARE(reportedSites(), QStringList{"RoomViewModel.endSyncBatch"});
        // The mark is cleared even though the save failed, so closing a later empty frame would
        // not retry it. The change is written by the next persistContext, as shown below.
        QVERIFY(!model->persistence().batchNeedsSave());
        // The change waits in the context for the next save.
        store.failSaves = false;
        model->persistContext();
        QCOMPARE(store.storedTexts(room), QStringList{"a"});
    }
};

// Runs on a QCoreApplication, so the tests need no display; the models are used without any view.
QTEST_GUILESS_MAIN(TestRoomViewModel)
#include "tst_roomviewmodel.moc"
