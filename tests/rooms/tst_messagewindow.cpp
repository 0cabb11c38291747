/*
 * Drives a room's message list through its life against a scripted store: first page, older pages,
 * throttle, cap, trim, reload, refresh and clear. Tests mostly write rows through a second store
 * context, let a RoomViewModel load them, then compare the list with what the store, the log and
 * the row signals show. Calls on the model take the normal route with its guards, while calls on
 * window() reach paging directly, past the throttle. Order matters in the tests: spies and log
 * captures count only from their construction, so they are made after the setup they should
 * ignore.
 */
#include "rooms/MessageWindow.h"
#include "rooms/RoomViewModel.h"

#include "LogCapture.h"
#include "RoomFixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString room = QStringLiteral("!room:example.org");

// A pointer to the static RoomFixture::at, so at(50) is the same instant that message() gives a
// row built with second 50.
constexpr auto at = &RoomFixture::at;

// The id is a new UUID on each call, so two messages with the same msgId are still two separate
// records. msgId has no default: a caller that wants a message without one must pass std::nullopt.
std::shared_ptr<ChatMessage> message(const QString &text, qint64 seconds, std::optional<QString> msgId,
                                     MessageSender sender = MessageSender::agent,
                                     MessageStatus status = MessageStatus::sent)
{
    return std::make_shared<ChatMessage>(ChatMessage::Fields{
        .id = QUuid::createUuid(),
        .msgId = std::move(msgId),
        .text = text,
        .sender = sender,
        .timestamp = at(seconds),
        .status = status,
        .roomId = room,
    });
}

// Copies the texts in list order, so first() is the oldest loaded row and last() the newest, and a
// later change to the model leaves the result alone.
QStringList texts(const RoomViewModel &model)
{
    QStringList result;
    for (const auto &record : model.messages()->messages())
        result.append(record->text());
    return result;
}

// Counts every row signal of a list model.
struct RowSignals {
    QSignalSpy inserted, removed, moved, reset;
    // Counting starts here, so build this after the load whose signals should not count. The spies
    // hold on to the model's signals, not its rows.
    explicit RowSignals(QAbstractItemModel *model)
        : inserted(model, &QAbstractItemModel::rowsInserted)
        , removed(model, &QAbstractItemModel::rowsRemoved)
        , moved(model, &QAbstractItemModel::rowsMoved)
        , reset(model, &QAbstractItemModel::modelReset)
    { }
    // Adds up signals, not rows: one signal can cover a range. Changes to a row's data are not
    // counted.
    int total() const { return int(inserted.size() + removed.size() + moved.size() + reset.size()); }
};

} // namespace

class TestMessageWindow : public QObject
{
    Q_OBJECT

    RoomFixture fixture;
    // These references point into fixture, which has to stay declared before them because members
    // are initialised in declaration order.
    ScriptedStore &store = fixture.store;
    FakeSessionApi &session = fixture.session;

    // Gives a model attached to the store but with no history loaded; the test calls loadHistory
    // itself once its clock, spies or extra rows are in place.
    std::unique_ptr<RoomViewModel> roomWithStore() { return fixture.roomWithStore<RoomViewModel>(room); }

    // `count` stored messages "m0"… one second apart, message ids "M0"…, written by another context.
    void storeMessages(int count, int firstSecond = 0)
    {
        // A separate context of the same container, so the model can meet these rows only by
        // fetching them.
        const auto writer = store.container->makeContext();
        for (int i = 0; i < count; ++i) {
            // Text, message id and time share one number: storeMessages(1, 100) writes "m100" with
            // id "M100" at second 100.
            const int second = firstSecond + i;
            writer->insert(message(QStringLiteral("m%1").arg(second), second, QStringLiteral("M%1").arg(second)));
        }
        writer->save();
    }

private slots:
    // Qt Test calls init and cleanup around each test function and around each of its data rows,
    // so no row sees what another one stored.
    void init() { fixture.begin(); }
    void cleanup() { fixture.end(); }

    // Fewer than a first page means the whole history is in memory.
    void firstPageSetsAllOlder_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("allOlder");
        // 149 is one short of the page of 150, which proves the history ended. 150 fills the page,
        // so the model can't tell yet and the flag stays false although nothing older is stored.
        QTest::newRow("149") << 149 << true;
        QTest::newRow("150") << 150 << false;
        QTest::newRow("400") << 400 << false;
    }

    void firstPageSetsAllOlder()
    {
        QFETCH(int, stored);
        QFETCH(bool, allOlder);
        storeMessages(stored);
        auto model = roomWithStore();
        // Checks the model's row bookkeeping on each change and fails the test when a signal and
        // the row count disagree.
        QAbstractItemModelTester tester(model->messages());
        QSignalSpy revisions(model.get(), &RoomViewModel::scrollRevisionChanged);
        model->loadHistory();
        QCOMPARE(model->messages()->count(), std::min(stored, 150));
        QCOMPARE(texts(*model).last(), QStringLiteral("m%1").arg(stored - 1));
        // With 400 stored the window is m250 to m399: 400 - 150 = 250 is the first row, 400 - 1 =
        // 399 the last.
        QCOMPARE(texts(*model).first(), QStringLiteral("m%1").arg(stored - std::min(stored, 150)));
        QCOMPARE(model->didLoadAllOlder(), allOlder);
        // The whole page counts as one scroll change, however many rows it brings.
        QCOMPARE(revisions.size(), 1);
        if (allOlder)
            QVERIFY(!model->loadOlderIfNeeded());
    }

    // A full first page leaves the question open, so the next request has to ask the store. It
    // gets 0 rows, returns false and only then sets didLoadAllOlder.
    void exactlyOnePageFindsNothingOlder()
    {
        storeMessages(150);
        auto model = roomWithStore();
        model->loadHistory();
        LogCapture log;
        QVERIFY(!model->loadOlderIfNeeded());
        QCOMPARE(log.startingWith("📜"), QStringList{"📜 older page room=" + room + " fetched=0 total=150"});
        QVERIFY(model->didLoadAllOlder());
        QVERIFY(!model->isLoadingOlder());
        QVERIFY(!model->loadOlderIfNeeded());
    }

    void olderPageSizeDecidesAllOlder_data()
    {
        QTest::addColumn<int>("older");
        QTest::addColumn<bool>("allOlder");
        // An older page holds 60 rows. With 60 older ones it comes back full and more might
        // follow; 59 is short, so the history is complete.
        QTest::newRow("60 older") << 60 << false;
        QTest::newRow("59 older") << 59 << true;
    }

    void olderPageSizeDecidesAllOlder()
    {
        QFETCH(int, older);
        QFETCH(bool, allOlder);
        storeMessages(150 + older);
        auto model = roomWithStore();
        QAbstractItemModelTester tester(model->messages());
        model->loadHistory();
        LogCapture log;
        // Made after loadHistory, so only the older page counts. The model is expected to send one
        // rowsInserted per message: 60 signals for 60 rows.
        RowSignals rows(model->messages());
        QVERIFY(model->loadOlderIfNeeded());
        QCOMPARE(model->didLoadAllOlder(), allOlder);
        QCOMPARE(model->messages()->count(), 150 + older);
        QCOMPARE(texts(*model).first(), QStringLiteral("m0"));
        // Added as rows, never as a reset.
        QCOMPARE(rows.inserted.size(), older);
        QCOMPARE(rows.reset.size(), 0);
        QCOMPARE(log.startingWith("📜"),
                 QStringList{QStringLiteral("📜 older page room=%1 fetched=%2 total=%3").arg(room).arg(older).arg(150 + older)});
    }

    // The throttle reads a monotonic clock: a second request within 0.5 s fetches nothing;
    // exactly 0.5 s later it goes ahead.
    void olderPagesAreThrottled()
    {
        // Enough for the first page and two full older ones: 150, then 210, then 270 rows.
        storeMessages(300);
        auto model = roomWithStore();
        BootClock::time_point now = BootClock::now();
        // The clock reads the local variable by reference, so adding to now moves the model's time
        // without any waiting.
        model->window().setClock([&now] { return now; });
        model->loadHistory();
        store.saves = 0;
        // Time has not moved since loadHistory, yet this request goes ahead: the first page does
        // not start the throttle.
        QVERIFY(model->loadOlderIfNeeded());
        QCOMPARE(model->messages()->count(), 210);
        now += std::chrono::milliseconds(499);
        LogCapture log;
        QVERIFY(!model->loadOlderIfNeeded());
        QVERIFY(log.messages().isEmpty());
        QCOMPARE(model->messages()->count(), 210);
        // 499 + 1 makes exactly 500 ms since the page that was fetched. The refused request in
        // between did not restart the wait, or this one would be refused as well.
        now += std::chrono::milliseconds(1);
        QVERIFY(model->loadOlderIfNeeded());
        QCOMPARE(model->messages()->count(), 270);
    }

    void storedDuplicatesAndTranscriptsAreCleaned()
    {
        const auto writer = store.container->makeContext();
        // Both copies have the message id DUP. The earlier one stays and the later one is deleted.
        writer->insert(message("first copy", 1, "DUP"));
        writer->insert(message("second copy", 2, "DUP"));
        // An agent text made of nothing but tool call lines goes. The next three rows are the near
        // misses that must stay: a row whose kind is tool_call, an ordinary user text, and a user
        // text that looks exactly like a tool line.
        writer->insert(message("🔧 bash: ls -la\n⚙️ read_file: notes.md", 3, "TOOLS"));
        auto chip = message("🔧 bash: ls -la", 4, "CHIP");
        chip->setKindRaw(QStringLiteral("tool_call"));
        writer->insert(chip);
        writer->insert(message("Run python: print(1)", 5, "MINE", MessageSender::user));
        writer->insert(message("🔧 bash: ls -la", 6, std::nullopt, MessageSender::user));
        writer->save();

        auto model = roomWithStore();
        LogCapture log;
        model->loadHistory();
        QCOMPARE(texts(*model), QStringList({"first copy", "🔧 bash: ls -la", "Run python: print(1)", "🔧 bash: ls -la"}));
        QVERIFY(log.contains("🧵 deleting duplicate stored message room=" + room + " msg_id=DUP"));
        QVERIFY(log.contains("🧰 deleting stored tool transcript text room=" + room + " msg_id=TOOLS"));
        QCOMPARE(log.startingWith("🧰").size(), 1);
        // The deletions must reach the store too, otherwise the same rows would come back with the
        // next load.
        QCOMPARE(store.storedTexts(room),
                 QStringList({"first copy", "🔧 bash: ls -la", "Run python: print(1)", "🔧 bash: ls -la"}));
    }

    // The merge keeps what only memory holds: messages without an id, sending ones, and any
    // at or after the oldest loaded one; an older settled one leaves the window but stays stored.
    // A sending one older than every loaded row is held (and queued again) outside the list,
    // which has no gap: it comes back in its place with its page.
    void reloadMergesMemoryOnlyMessages()
    {
        storeMessages(200);
        auto model = roomWithStore();
        model->loadHistory();
        // At second -10 this is older than all 200 stored rows and still sending, so the reload
        // may neither lose it nor put it at the top of a window that starts at m51.
        auto pending = message("pending", -10, "P", MessageSender::user, MessageStatus::sending);
        auto noId = message("no id", 195, std::nullopt, MessageSender::user);
        model->insertMessage(pending, "send_text");
        model->insertMessage(noId, "send_text");
        model->persistContext();
        // Asks for rows before second 50. That is m0 to m49 and "pending", 51 rows and so less
        // than a page, which brings the list to 150 + 1 + 51 = 202.
        QVERIFY(model->window().loadOlderPage(at(50)));
        QCOMPARE(model->messages()->count(), 202);

        // The newest 150 stored are m51…m199 and "no id"; m0…m50 leave the window.
        LogCapture log;
        // Emptied so that the one entry expected below can only come from the reload queueing
        // "pending" again.
        session.enqueued.clear();
        model->loadHistory();
        QCOMPARE(model->messages()->count(), 150);
        QCOMPARE(texts(*model).first(), QStringLiteral("m51"));
        QVERIFY(texts(*model).contains("no id"));
        QVERIFY(!texts(*model).contains("m50"));
        QVERIFY(!texts(*model).contains("pending"));
        QCOMPARE(session.enqueued.size(), 1);
        QCOMPARE(session.enqueued.first().localId, QStringLiteral("P"));
        // Leaving the window deletes nothing: the 200 messages and the two inserted ones are still
        // stored.
        QCOMPARE(store.storedTexts(room).size(), 202);
        QVERIFY(log.startingWith("🧵 not re-inserting").isEmpty());

        // The page before second 51 holds m0 to m50 and "pending", 52 rows, and 150 + 52 gives 202
        // again with none lost or doubled.
        QVERIFY(model->window().loadOlderPage(at(51)));
        QCOMPARE(model->messages()->count(), 202);
        QCOMPARE(texts(*model).mid(0, 3), QStringList({"pending", "m0", "m1"}));
        // Compares the objects, not their contents: the held message itself returns, so a later
        // status change on it shows in the list.
        QCOMPARE(model->messages()->at(0).get(), pending.get());
    }

    // An agent reply left sending by an interrupted stream is settled at load, so it no longer
    // holds back the trim.
    void unfinishedAgentRepliesAreSettled()
    {
        const auto writer = store.container->makeContext();
        // Only the agent's row is settled. The user's own row keeps sending, as it may still have
        // to go out.
        writer->insert(message("half a reply", 1, "HALF", MessageSender::agent, MessageStatus::sending));
        writer->insert(message("own pending", 2, "OWN", MessageSender::user, MessageStatus::sending));
        writer->save();
        auto model = roomWithStore();
        model->loadHistory();
        QCOMPARE(model->messages()->at(0)->status(), MessageStatus::sent);
        QCOMPARE(model->messages()->at(1)->status(), MessageStatus::sending);
        // A new context reads what was saved, which shows that the settled status was written and
        // not just changed in memory.
        const auto reader = store.container->makeContext();
        QCOMPARE(reader->fetch<ChatMessage>(FetchDescriptor().whereEqual("msgId", "HALF")).first()->status(),
                 MessageStatus::sent);
    }

    // 630 after a page: the 30 newest unprotected go; a sending one among them stays and one
    // more goes in its place.
    void capDropsNewestButKeepsProtected()
    {
        storeMessages(690);
        auto model = roomWithStore();
        model->loadHistory();
        // The first page is m540 to m689, so the third row from the end is m687. Sending is what
        // protects it from the cap.
        model->messages()->at(model->messages()->count() - 3)->setStatus(MessageStatus::sending);
        // Seven pages of 60 take the list from 150 to 570 rows, still below the cap of 600. Each
        // page starts before the oldest loaded row.
        for (int page = 0; page < 7; ++page)
            QVERIFY(model->window().loadOlderPage(model->messages()->at(0)->timestamp()));
        QCOMPARE(model->messages()->count(), 570);
        LogCapture log;
        QVERIFY(model->window().loadOlderPage(model->messages()->at(0)->timestamp()));
        QCOMPARE(model->messages()->count(), 600);
        QCOMPARE(texts(*model).first(), QStringLiteral("m60"));
        // The eighth page makes 630, so 30 must go: m689 and m688, then past the protected m687,
        // and m686 down to m659. That leaves m60 to m658 with m687 behind them at index 599.
        QCOMPARE(texts(*model).last(), QStringLiteral("m687"));
        QCOMPARE(texts(*model).at(598), QStringLiteral("m658"));
        QCOMPARE(log.startingWith("📜"),
                 QStringList({"📜 older page cap room=" + room + " dropped_newest=30 kept=600",
                              "📜 older page room=" + room + " fetched=60 total=600"}));
    }

    // Live growth past 180 takes the oldest rows out of the list down to 150, also past a
    // protected row, which stays held in memory (it is still sent and found); a cut never falls
    // between two rows of the same time, as an older page could not bring back one of them.
    void trimKeepsTheWindowSize_data()
    {
        QTest::addColumn<int>("sendingAt");
        QTest::addColumn<int>("tiedWithNext");
        QTest::addColumn<int>("kept");
        QTest::newRow("nothing protected") << -1 << -1 << 150;
        QTest::newRow("tenth is sending") << 9 << -1 << 150;
        // Cutting 181 rows to 150 would drop 0 to 30 and part row 30 from row 31, which share
        // second 30. The cut moves back by one, so 30 rows go and 151 stay.
        QTest::newRow("the cut falls between equal times") << -1 << 30 << 151;
    }

    void trimKeepsTheWindowSize()
    {
        QFETCH(int, sendingAt);
        QFETCH(int, tiedWithNext);
        QFETCH(int, kept);
        RoomViewModel model(room, session);
        // Set to true first, so that the check for false at the end proves the trim itself lowered
        // the flag.
        model.window().setDidLoadAllOlder(true);
        std::shared_ptr<ChatMessage> sending;
        for (int i = 0; i < 180; ++i) {
            const MessageStatus status = i == sendingAt ? MessageStatus::sending : MessageStatus::sent;
            // Gives the row after tiedWithNext the same second as its neighbour. With -1 it is row
            // 0 that moves, to second -1, where it is still the oldest.
            const int second = i == tiedWithNext + 1 ? i - 1 : i;
            auto row = message(QString::number(i), second, QStringLiteral("M%1").arg(i), MessageSender::user, status);
            if (i == sendingAt)
                sending = row;
            QVERIFY(model.insertMessage(row, "t"));
        }
        // Exactly 180 is still allowed; the trim starts with the 181st row.
        QCOMPARE(model.messages()->count(), 180);
        LogCapture log;
        QVERIFY(model.insertMessage(message("180", 180, std::nullopt), "t"));
        QCOMPARE(model.messages()->count(), kept);
        QCOMPARE(texts(model).first(), QString::number(181 - kept));
        QCOMPARE(log.startingWith("🪟"), QStringList{QStringLiteral("🪟 trimmed room=%1 dropped=%2 kept=%3")
                                                        .arg(room)
                                                        .arg(181 - kept)
                                                        .arg(kept)});
        // Older rows exist again outside the list.
        QVERIFY(!model.didLoadAllOlder());
        // The row is out of the list by now, so only the pointer kept earlier can show that
        // markSent still finds the message by its id.
        if (sending) {
            QVERIFY(!texts(model).contains(QString::number(sendingAt)));
            model.markSent(QStringLiteral("M%1").arg(sendingAt), QStringLiteral("$sent"));
            QCOMPARE(sending->status(), MessageStatus::sent);
            QCOMPARE(sending->matrixEventId(), QStringLiteral("$sent"));
        }
    }

    // One own message stuck in sending (its room never ready) and 500 agent replies after it:
    // the window stays at its size, and scrolling up brings back every row once, in time order,
    // the stuck one in its place.
    void aStuckOwnMessageNeitherStopsTheTrimNorLeavesAGap()
    {
        auto model = roomWithStore();
        model->loadHistory();
        model->sendText(QStringLiteral("stuck"));
        // Kept because the trim takes this row out of the list, and the test must recognise the
        // same object when it returns.
        const std::shared_ptr<ChatMessage> stuck = model->messages()->at(0);
        const qint64 sentAt = stuck->timestamp().toMSecsSinceEpoch();
        for (int i = 0; i < 500; ++i)
            model->receiveText(QStringLiteral("reply %1").arg(i), QStringLiteral("R%1").arg(i), MessageSender::agent,
                               sentAt + 1000 * (i + 1));
        // The count climbs to the upper limit, falls back to the lower one and climbs again, so
        // only the range is checked.
        QVERIFY(model->messages()->count() <= MessageWindow::trimAbove);
        QVERIFY(model->messages()->count() >= MessageWindow::trimTo);
        QVERIFY(!texts(*model).contains("stuck"));
        QCOMPARE(stuck->status(), MessageStatus::sending);

        auto paced = std::make_shared<BootClock::time_point>(BootClock::now());
        // Each reading moves the time on by a second, so the loop below is never throttled. The
        // shared pointer keeps the time alive for as long as the model holds the clock.
        model->window().setClock([paced] { return *paced += std::chrono::seconds(1); });
        // Ends when a request adds nothing. The full history is 501 rows, under the cap of 600, so
        // paging back drops nothing at the new end.
        while (model->loadOlderIfNeeded()) { }

        QStringList expected{"stuck"};
        for (int i = 0; i < 500; ++i)
            expected.append(QStringLiteral("reply %1").arg(i));
        QCOMPARE(texts(*model), expected);
        QCOMPARE(model->messages()->at(0).get(), stuck.get());
        // Still the message the session will report sent.
        model->markSent(*stuck->msgId(), QStringLiteral("$stuck"));
        QCOMPARE(model->messages()->at(0)->status(), MessageStatus::sent);
    }

    void applyWindowChangesOnlyWhatDiffers()
    {
        RoomViewModel model(room, session);
        QAbstractItemModelTester tester(model.messages());
        const RoomViewModel::Messages records{message("a", 1, "A"), message("b", 2, "B"), message("c", 3, "C")};
        model.window().applyWindow(records);
        RowSignals rows(model.messages());
        // The same objects in the same order must cause no signal, so a view isn't disturbed by a
        // reload that changes nothing.
        model.window().applyWindow(records);
        QCOMPARE(rows.total(), 0);

        model.window().applyWindow({records[2], records[0], records[1]});
        QCOMPARE(texts(model), QStringList({"c", "a", "b"}));
        // One move, "c" to the front, would do; the test leaves open how many the model uses but
        // forbids removing and inserting instead.
        QVERIFY(rows.moved.size() >= 1);
        QCOMPARE(rows.inserted.size() + rows.removed.size() + rows.reset.size(), 0);

        const auto d = message("d", 4, "D");
        model.window().applyWindow({records[0], d});
        QCOMPARE(texts(model), QStringList({"a", "d"}));
        // From c, a, b to a, d: "c" and "b" go and "d" comes. The spies were not cleared, but they
        // had counted no insertion or removal before this.
        QCOMPARE(rows.removed.size(), 2);
        QCOMPARE(rows.inserted.size(), 1);
        QCOMPARE(rows.reset.size(), 0);
    }

    void cardHeightsFollowTheWindow()
    {
        storeMessages(200);
        auto model = roomWithStore();
        // Set before the load on purpose. The window becomes m50 to m199, so the height of M10 is
        // discarded, read back as -1, and that of M190 stays.
        model->setCardHeight("M10", 120);
        model->setCardHeight("M190", 80);
        model->loadHistory();
        QCOMPARE(model->cardHeight("M10"), -1.0);
        QCOMPARE(model->cardHeight("M190"), 80.0);
    }

    void externalRowTriggersReload()
    {
        storeMessages(10);
        auto model = roomWithStore();
        model->loadHistory();
        storeMessages(1, 100);
        LogCapture log;
        model->reloadIfExternallyChanged();
        QCOMPARE(log.startingWith("🔎").size(), 1);
        // Only the start of the stored row's identifier is compared, as the rest depends on the
        // store.
        QVERIFY(log.startingWith("🔎").first().startsWith("🔎 external refresh reload room=" + room + " stored=ChatMessage/p"));
        QCOMPARE(texts(*model).last(), QStringLiteral("m100"));

        log.clear();
        // The reload has taken in m100, so a second check finds nothing new and must not reload
        // again.
        model->reloadIfExternallyChanged();
        QCOMPARE(log.startingWith("🔎"), QStringList{"🔎 external refresh unchanged room=" + room});
    }

    void emptyRoomIsUnchanged()
    {
        auto model = roomWithStore();
        LogCapture log;
        model->reloadIfExternallyChanged();
        QCOMPARE(log.startingWith("🔎"), QStringList{"🔎 external refresh unchanged room=" + room});
    }

    void failedRefreshLeavesTheWindow()
    {
        storeMessages(10);
        auto model = roomWithStore();
        model->loadHistory();
        // A new row is waiting, so a refresh that could fetch would change the list. That is what
        // makes the unchanged list below meaningful.
        storeMessages(1, 100);
        store.failFetches = true;
        LogCapture log;
        RowSignals rows(model->messages());
        model->reloadIfExternallyChanged();
        QCOMPARE(rows.total(), 0);
        QCOMPARE(model->messages()->count(), 10);
        QCOMPARE(fixture.crashReports->reports().size(), 1);
        QCOMPARE(fixture.crashReports->reports().first().site(), QStringLiteral("RoomViewModel.reloadIfExternallyChanged"));
        QCOMPARE(log.startingWith("🔎 external refresh failed room=" + room + ": ").size(), 1);
    }

    void clearingDeletesTheWindowRowsOnly()
    {
        storeMessages(400);
        auto model = roomWithStore();
        model->loadHistory();
        // Both scroll values are set away from what clearing should leave, so the checks below
        // can't pass by accident.
        model->setSavedAnchorMsgId(QStringLiteral("M300"));
        model->setSavedWasPinned(false);
        const qint64 revision = model->scrollRevision();
        RowSignals rows(model->messages());
        model->clearConversation();
        QCOMPARE(model->messages()->count(), 0);
        QCOMPARE(rows.reset.size(), 0);
        // Only the 150 loaded rows are deleted, m250 to m399. The 250 older ones stay stored,
        // which is also why didLoadAllOlder has to be false.
        QCOMPARE(store.storedTexts(room).size(), 250);
        QCOMPARE(model->savedAnchorMsgId(), std::nullopt);
        QVERIFY(model->savedWasPinned());
        QVERIFY(!model->didLoadAllOlder());
        QCOMPARE(model->scrollRevision(), revision + 1);
    }
};

// Runs with a core application and no GUI. The moc file is included because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(TestMessageWindow)
#include "tst_messagewindow.moc"
