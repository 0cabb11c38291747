/*
 * Drives the message list's scrolling logic with no list on screen. The tests play the view's
 * part: they report the viewport height, the content's bottom edge and the visible rows, then read
 * the answers from two signals, one asking for the bottom and one asking for a given row at the
 * top. ShownList bundles a scripted room, a controller and the signal spies, while tests about
 * leaving a room manage the controller's lifetime themselves. The usual order is fill the room,
 * hand it over, appear, settle, clear the spies, act. The last tests check the busy indicator's
 * spinner frames, phrases and elapsed seconds against given times.
 */
#include "chat/BusyIndicatorState.h"
#include "chat/RoomMessagesController.h"
#include "rooms/RoomViewModel.h"
#include "rooms/MessageWindow.h"

#include "FakeSessionApi.h"
#include "ScriptedListRoom.h"
#include "LogCapture.h"

#include <QtTest>

#include <memory>

namespace {

// The list as shown: 500 pt high, positioned once.
struct ShownList {
    // Declared before the controller so that it is destroyed after it: a controller that goes away
    // still writes its scroll memory into its room.
    ScriptedListRoom room;
    RoomMessagesController controller;
    // Created late, at the end of the constructor, so that requests made while the room and height
    // are being set are not counted.
    std::unique_ptr<QSignalSpy> bottom;
    std::unique_ptr<QSignalSpy> toTop;

    explicit ShownList(int messages)
    {
        for (int i = 0; i < messages; ++i)
            room.add(QStringLiteral("message %1").arg(i));
        controller.setRoom(&room);
        controller.setViewportHeight(500);
        bottom = std::make_unique<QSignalSpy>(&controller, &RoomMessagesController::bottomRequested);
        toTop = std::make_unique<QSignalSpy>(&controller, &RoomMessagesController::rowToTopRequested);
    }

    // Runs the event loop until the first positioning is done and returns false if that does not
    // happen within the default wait, so callers wrap it in QVERIFY.
    bool appear()
    {
        controller.appeared();
        return QTest::qWaitFor([&] { return controller.hasCompletedInitialScroll(); });
    }

    // Waits until the content counts as settled (its signature taken), as after 0.4 s of calm.
    bool settle()
    {
        // Both conditions are needed. Delayed nudges may still be due while a scroll is running,
        // and until the signature matches, a distance reported next is put down to changed content
        // and not to the reader.
        return QTest::qWaitFor([&] {
            return !controller.isScrollingToBottom()
                && controller.lastContentSignature() == controller.contentSignature();
        });
    }

    // The reader scrolled up until the content's bottom lies `distance` below the visible bottom.
    void scrolledUp(double distance) { controller.reportContentBottom(500 + distance); }

    // Both ends are included, and the rows must exist in the model. Rows are reported by id, since
    // an index shifts when older rows are put in front.
    void showRows(int from, int to)
    {
        for (int row = from; row <= to; ++row)
            controller.setRowVisible(room.model.at(row)->id().toString(), true);
    }
};

} // namespace

// The slots share no state, as each builds its own rooms and controllers. For a slot with a
// matching _data slot, Qt Test runs it once per data row.
class TestRoomMessagesController : public QObject
{
    Q_OBJECT

private slots:
    // Something below the list grows (the error line, a taller composer): a pinned list keeps the
    // newest row in sight at once, whatever the distance; an unpinned one stays where the reader is.
    void theListShrinkingKeepsAPinnedListAtTheBottom()
    {
        ShownList pinned(40);
        QVERIFY(pinned.appear());
        QVERIFY(pinned.settle());
        // A content bottom at 500 in a 500 pt viewport is a distance of 0, so the list is plainly
        // pinned before it shrinks.
        pinned.controller.reportContentBottom(500);
        QVERIFY(pinned.controller.isPinnedToBottom());
        pinned.bottom->clear();
        // The content still ends at 500, now 200 below the visible bottom. That is past the 120 at
        // which a reader's scroll unpins, so the shrinking must not be taken for one.
        pinned.controller.setViewportHeight(300);
        // Checked without waiting: the request has to be made inside setViewportHeight itself. Its
        // argument, false, means a jump with no animation.
        QCOMPARE(pinned.bottom->count(), 1);
        QCOMPARE(pinned.bottom->first(), QVariantList{false});
        // The list went to its end: the next report finds the bottom in sight and it stays pinned.
        pinned.controller.reportContentBottom(300);
        QVERIFY(pinned.controller.isPinnedToBottom());

        ShownList unpinned(40);
        QVERIFY(unpinned.appear());
        QVERIFY(unpinned.settle());
        unpinned.scrolledUp(800);
        QVERIFY(!unpinned.controller.isPinnedToBottom());
        unpinned.bottom->clear();
        // The bottom was at 1300, so the distance grows from 800 to 1000, and still nothing may be
        // requested.
        unpinned.controller.setViewportHeight(300);
        QCOMPARE(unpinned.bottom->count(), 0);
    }

    void contentSignature_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("lastText");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("signature");
        // The signature is the row count, the length of the last row's text and the busy flag:
        // twelve rows ending in "hello" give 12, 5 and true.
        QTest::newRow("twelve, busy") << 12 << "hello" << true << "12|5|true";
        QTest::newRow("empty") << 0 << "" << false << "0|0|false";
        // A letter with a combining accent and a joined family emoji count once each.
        QTest::newRow("user-perceived characters")
            << 1 << QString::fromUtf8("e\u0301 \U0001F468\u200D\U0001F469\u200D\U0001F467") << false << "1|3|false";
    }

    // In the third data row the text is eleven UTF-16 units but three characters to a reader: the
    // accented e, the space and the family emoji. A plain string length would therefore give the
    // wrong signature.
    void contentSignature()
    {
        QFETCH(int, count);
        QFETCH(QString, lastText);
        QFETCH(bool, busy);
        QFETCH(QString, signature);
        ScriptedListRoom room;
        // Just the last row gets the text under test. The others hold seven letters, so a length
        // taken from the wrong row would read 7 where 5 is expected.
        for (int i = 0; i < count; ++i)
            room.add(i == count - 1 ? lastText : QStringLiteral("earlier"));
        room.setIsAgentBusy(busy);
        RoomMessagesController controller;
        controller.setRoom(&room);
        QCOMPARE(controller.contentSignature(), signature);
    }

    void aFreshRoomStartsAtTheBottom()
    {
        ShownList list(20);
        QVERIFY(list.controller.isPinnedToBottom());
        QVERIFY(list.appear());
        // The signal's one argument tells whether the scroll is animated; the first positioning is
        // not.
        QTRY_VERIFY(!list.bottom->isEmpty());
        QCOMPARE(list.bottom->first().at(0).toBool(), false); // at once
        QVERIFY(list.toTop->isEmpty());
    }

    void pinnedListFollowsNewRowsAndGrowth()
    {
        ShownList list(20);
        QVERIFY(list.appear());
        QVERIFY(list.settle());
        list.bottom->clear();

        list.room.add(QStringLiteral("a new agent row"));
        QTRY_VERIFY(!list.bottom->isEmpty());
        // The new row pushes the bottom far below the visible area: the content changed, so that
        // distance is not the reader's and the list stays pinned.
        list.scrolledUp(400);
        QVERIFY(list.controller.isPinnedToBottom());

        // Streamed text grows the last row (the room raises its scroll revision).
        QVERIFY(list.settle());
        // Cleared only after settling, so a late nudge from the scroll before cannot pass for the
        // answer to the growing text.
        list.bottom->clear();
        // Index 20 is the row added above, after the initial 0 to 19. Its text grows while the row
        // count stays at 21, so the list must follow growth as well as new rows.
        list.room.model.at(20)->setText(QStringLiteral("a new agent row, longer now"));
        emit list.room.scrollRevisionChanged();
        QTRY_VERIFY(!list.bottom->isEmpty());

        // The busy row appearing is followed too.
        list.bottom->clear();
        list.room.setIsAgentBusy(true);
        QTRY_VERIFY(!list.bottom->isEmpty());
        QVERIFY(list.controller.isPinnedToBottom());
    }

    void scrollingUpUnpinsAndNewRowsStayPut()
    {
        ShownList list(20);
        QVERIFY(list.appear());
        QVERIFY(list.settle());
        QSignalSpy pinned(&list.controller, &RoomMessagesController::isPinnedToBottomChanged);

        // The limit is 120: at 119 the list is still pinned, at 120 it is not. The list was
        // settled first, so these distances count as the reader's own.
        list.scrolledUp(119); // not yet
        QVERIFY(list.controller.isPinnedToBottom());
        list.scrolledUp(120);
        QVERIFY(!list.controller.isPinnedToBottom()); // the scroll-to-bottom button shows
        // The signal fires on a change of state and not on each report: the one at 119 adds
        // nothing.
        QCOMPARE(pinned.count(), 1);

        // New agent rows, growth and busy changes do not move an unpinned list.
        list.bottom->clear();
        list.room.add(QStringLiteral("while reading"));
        emit list.room.scrollRevisionChanged();
        list.room.setIsAgentBusy(true);
        // That nothing happens can only be checked by waiting. 300 ms outlasts the nudges, which
        // come 0.05 and 0.15 seconds after a scroll.
        QTest::qWait(300);
        QVERIFY(list.bottom->isEmpty());

        // The user's own send scrolls, animated, wherever the reader is.
        emit list.room.sendScrollRevisionChanged();
        QTRY_VERIFY(!list.bottom->isEmpty());
        QCOMPARE(list.bottom->first().at(0).toBool(), true);

        // Back near the bottom: pinned again.
        list.scrolledUp(60);
        QVERIFY(list.controller.isPinnedToBottom());
    }

    void theScrollButtonScrollsAnimated()
    {
        // Set up before the list exists, so that it is already capturing when the controller
        // starts to log.
        LogCapture log;
        ShownList list(3);
        QVERIFY(list.appear());
        QVERIFY(list.settle());
        list.scrolledUp(300);
        list.bottom->clear();
        list.controller.scrollButtonTapped();
        // The tap asks for an animated scroll, and a nudge that follows jumps without animation,
        // which brings the list to the end even if rows changed height on the way.
        QTRY_COMPARE(list.bottom->count(), 3); // the scroll and its two nudges
        QCOMPARE(list.bottom->at(0).at(0).toBool(), true);
        QCOMPARE(list.bottom->at(1).at(0).toBool(), false);
        QVERIFY(log.contains(QStringLiteral("🔽 scroll-button tap pinned=false msgs=3")));
        QVERIFY(log.contains(QStringLiteral("↕️ scrollToBottom msgs=3 pinned=false animated=true busy=false")));
        QVERIFY(log.contains(QStringLiteral("↕️ scrollToBottom nudge after 0.05 seconds")));
        QVERIFY(log.contains(QStringLiteral("↕️ scrollToBottom nudge after 0.15 seconds")));
    }

    void overscrollSnapsBackAtOnce()
    {
        LogCapture log;
        ShownList list(3);
        // The content's bottom lies at 500 - 241 = 259, more than 240 above the visible bottom,
        // and is clamped within the call. At 260, exactly 240 above, it is let be. The list never
        // appeared here, so no positioning scroll adds to the count.
        list.scrolledUp(-241);
        QCOMPARE(list.bottom->count(), 1);
        QCOMPARE(list.bottom->first().at(0).toBool(), false);
        QVERIFY(log.contains(QStringLiteral("↕️ overscroll clamp maxY=259 viewport=500")));
        list.scrolledUp(-240);
        QCOMPARE(list.bottom->count(), 1);
    }

    void aShrinkingWindowJumpsOnlyWhilePinned()
    {
        ShownList list(5);
        QVERIFY(list.appear());
        QVERIFY(list.settle());
        list.bottom->clear();
        // Removing the last of five rows asks for one jump within the call itself. The ordinary
        // scroll and its two nudges then follow, which makes four requests in all.
        list.room.model.removeAt(4);
        QCOMPARE(list.bottom->count(), 1); // before the usual sequence even starts
        QTRY_COMPARE(list.bottom->count(), 4);

        QVERIFY(list.settle());
        list.scrolledUp(500);
        QVERIFY(!list.controller.isPinnedToBottom());
        list.bottom->clear();
        list.room.model.removeAt(3);
        QTest::qWait(300);
        QVERIFY(list.bottom->isEmpty());
    }

    void leavingAndComingBackKeepsTheTopMessage()
    {
        // Both rooms outlive the controller declared below, which writes scroll memory into the
        // room it leaves.
        ScriptedListRoom roomA, roomB;
        for (int i = 0; i < 60; ++i) {
            roomA.add(QStringLiteral("a%1").arg(i));
            roomB.add(QStringLiteral("b%1").arg(i));
        }
        RoomMessagesController controller;
        QSignalSpy toTop(&controller, &RoomMessagesController::rowToTopRequested);
        controller.setRoom(&roomA);
        controller.setViewportHeight(500);
        controller.appeared();
        QTRY_VERIFY(controller.hasCompletedInitialScroll());
        QTRY_COMPARE(controller.lastContentSignature(), controller.contentSignature());
        // Scrolled up: rows 40 to 47 on screen.
        for (int row = 47; row >= 40; --row)
            controller.setRowVisible(roomA.model.at(row)->id().toString(), true);
        // The bottom is 1500 - 500 = 1000 below the visible area, so room A is left unpinned and
        // its anchor matters.
        controller.reportContentBottom(1500);
        QVERIFY(!controller.isPinnedToBottom());

        // Changing rooms saves the old room's state first. The anchor is the topmost visible row,
        // 40, although row 47 was reported first; it is kept as a message key, which stays valid
        // when indexes move.
        controller.setRoom(&roomB);
        QVERIFY(!roomA.savedWasPinned());
        QCOMPARE(roomA.savedAnchorMsgId(), RoomViewModel::messageKey(*roomA.model.at(40)));
        QVERIFY(controller.isPinnedToBottom()); // a fresh list for B
        QTRY_VERIFY(controller.hasCompletedInitialScroll());
        QVERIFY(toTop.isEmpty());
        // B is left at the bottom.
        controller.setRoom(&roomA);
        // A room left at the bottom stores no anchor. Returning to A then looks up its key and
        // asks for row 40 at the top.
        QVERIFY(roomB.savedWasPinned());
        QVERIFY(!roomB.savedAnchorMsgId());
        QTRY_COMPARE(toTop.count(), 1);
        QCOMPARE(toTop.first().at(0).toInt(), 40);
    }

    void aRoomLeftPinnedOrWithItsAnchorGoneStartsAtTheBottom_data()
    {
        QTest::addColumn<bool>("wasPinned");
        QTest::addColumn<bool>("anchorInWindow");
        QTest::newRow("left pinned") << true << true;
        QTest::newRow("anchor gone") << false << false;
    }

    // Two ways to end at the bottom: a pinned room ignores its anchor even though row 3 is still
    // in the window, and an unpinned room whose key matches no row has nothing to return to.
    void aRoomLeftPinnedOrWithItsAnchorGoneStartsAtTheBottom()
    {
        QFETCH(bool, wasPinned);
        QFETCH(bool, anchorInWindow);
        ShownList list(30);
        // The memory is written after the constructor has handed over the room, and before
        // appear() lets the first positioning run.
        list.room.setSavedWasPinned(wasPinned);
        list.room.setSavedAnchorMsgId(anchorInWindow ? RoomViewModel::messageKey(*list.room.model.at(3)) : QStringLiteral("GONE"));
        QVERIFY(list.appear());
        QTRY_VERIFY(!list.bottom->isEmpty());
        QVERIFY(list.toTop->isEmpty());
    }

    void leavingAPinnedLongWindowReloadsTheNewestPage_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("loads");
        QTest::newRow("151") << 151 << 1;
        QTest::newRow("exactly 150") << 150 << 0;
    }

    // The limit is more than 150 rows: 151 cause one reload on leaving, 150 none.
    void leavingAPinnedLongWindowReloadsTheNewestPage()
    {
        QFETCH(int, count);
        QFETCH(int, loads);
        ScriptedListRoom room;
        for (int i = 0; i < count; ++i)
            room.add(QStringLiteral("m"));
        {
            RoomMessagesController controller;
            controller.setRoom(&room);
            controller.appeared();
        } // the list goes away
        QVERIFY(room.savedWasPinned());
        // Still zero right after the controller is destroyed: the reload is put off to the event
        // loop, which the next line runs.
        QCOMPARE(room.historyLoads, 0); // not under a view that is tearing down
        QTRY_COMPARE(room.historyLoads, loads);
        // With 150 rows the comparison above passes at once, so this wait is what would reveal an
        // unwanted load; with 151 it would reveal a second one.
        QTest::qWait(20);
        QCOMPARE(room.historyLoads, loads);
    }

    void olderPagesKeepTheTopRowInPlace()
    {
        ShownList list(150);
        QVERIFY(!list.controller.showsOlderPageTrigger()); // not before the first positioning
        QVERIFY(list.appear());
        QVERIFY(list.controller.showsOlderPageTrigger());
        list.showRows(2, 9);
        // Sixty rows go in at index 0, so the window grows from 150 to 210 and the top visible row
        // moves from index 2 to 62.
        list.room.olderPageLoader = [&] {
            for (int i = 0; i < 60; ++i)
                list.room.add(QStringLiteral("older %1").arg(i), MessageSender::agent, 0);
            return true;
        };
        // The id is taken before loading, because afterwards index 2 is a different message.
        const QUuid top = list.room.model.at(2)->id();
        list.toTop->clear();
        list.controller.olderPageTriggerShown();
        QCOMPARE(list.room.olderPageRequests, 1);
        QCOMPARE(list.room.model.count(), 210);
        QTRY_COMPARE(list.toTop->count(), 1);
        // The signal carries a row index as it stands after the load, so it is turned back into an
        // id to compare.
        QCOMPARE(list.room.model.at(list.toTop->first().at(0).toInt())->id(), top);
    }

    // No row was reported visible, so the anchor falls back to row 0, which one older row pushes
    // to index 1.
    void withNoRowOnScreenTheOldestIsTheAnchor()
    {
        ShownList list(150);
        QVERIFY(list.appear());
        const QUuid oldest = list.room.model.at(0)->id();
        list.room.olderPageLoader = [&] {
            list.room.add(QStringLiteral("older"), MessageSender::agent, 0);
            return true;
        };
        list.toTop->clear();
        list.controller.olderPageTriggerShown();
        QTRY_COMPARE(list.toTop->count(), 1);
        QCOMPARE(list.room.model.at(list.toTop->first().at(0).toInt())->id(), oldest);
    }

    void noOlderPagesBelowAFullWindowOrWhenAllAreLoaded()
    {
        ShownList short_(149);
        QVERIFY(short_.appear());
        QVERIFY(!short_.controller.showsOlderPageTrigger());
        // Called although the trigger is hidden: the handler must refuse by itself and not rely on
        // the view.
        short_.controller.olderPageTriggerShown();
        QCOMPARE(short_.room.olderPageRequests, 0);

        ShownList all(150);
        all.room.window().setDidLoadAllOlder(true);
        QVERIFY(all.appear());
        QVERIFY(!all.controller.showsOlderPageTrigger());

        // A refused load leaves the list where it is.
        ShownList refused(150);
        QVERIFY(refused.appear());
        refused.toTop->clear();
        refused.controller.olderPageTriggerShown();
        QCOMPARE(refused.room.olderPageRequests, 1);
        QTest::qWait(20);
        QVERIFY(refused.toTop->isEmpty());
    }

    void aGrowingWindowDeclaresTheNewestEventRead()
    {
        ShownList list(2);
        // The id must be there before appearing, which already sends a receipt for it.
        list.room.setLastEventId(QStringLiteral("$e0"));
        QVERIFY(list.appear());
        QTRY_COMPARE(list.room.receipts(), QStringList{"$e0"}); // on appearing
        for (int i = 1; i <= 3; ++i) {
            // The id is set before the row is added, since the growing count makes the controller
            // read the newest id. The loop does not return to the event loop, so ids read later
            // would all be $e3.
            list.room.setLastEventId(QStringLiteral("$e%1").arg(i));
            list.room.add(QStringLiteral("reply %1").arg(i));
        }
        QTRY_COMPARE(list.room.receipts(), (QStringList{"$e0", "$e1", "$e2", "$e3"}));
        // Changes that do not change the count send nothing.
        emit list.room.scrollRevisionChanged();
        QTest::qWait(20);
        QCOMPARE(list.room.receipts().size(), 4);

        // Without an event id nothing goes out, neither on appearing nor for a new row.
        ShownList unread(2);
        QVERIFY(unread.appear());
        unread.room.add(QStringLiteral("no id yet"));
        QTest::qWait(20);
        QVERIFY(unread.room.receipts().isEmpty());
    }

    // The list reads and writes the room view model itself: its scroll memory, and receipts
    // through the room's session.
    void roomViewModelsReachTheSessionForReceipts()
    {
        // The session is declared first, as the room takes it by reference, and the room before
        // the controller that writes to it.
        FakeSessionApi session;
        RoomViewModel room(QStringLiteral("!r:x"), session);
        room.setLastEventId(QStringLiteral("$ev"));
        room.setSavedAnchorMsgId(QStringLiteral("K"));
        {
            RoomMessagesController controller;
            controller.setRoom(&room);
            QCOMPARE(controller.room(), &room);
            controller.appeared();
            // Waits inside the block, while the controller still lives. The recorded call names
            // the room and then the event.
            QTRY_VERIFY(session.calls.contains(QStringLiteral("sendReadReceipt !r:x $ev")));
        } // the list goes away pinned: the room forgets its anchor
        QVERIFY(room.savedWasPinned());
        QVERIFY(!room.savedAnchorMsgId());
    }

    void spinnerFrames_data()
    {
        QTest::addColumn<double>("t"); // seconds since 2001-01-01
        QTest::addColumn<int>("codePoint");
        QTest::newRow("start") << 0.0 << 0x280B;
        QTest::newRow("a twelfth on") << 0.09 << 0x2819;
        QTest::newRow("tenth frame") << 0.75 << 0x280F;
        QTest::newRow("frames wrap") << 0.84 << 0x280B;
        QTest::newRow("two seconds") << 2.0 << 0x283C;
    }

    // Twelve frames a second, ten in the cycle: 0.75 s is frame 9, 0.84 s is frame 10 and wraps to
    // 0, and 2.0 s is frame 24, which wraps to 4. These code points fit in a single QChar.
    void spinnerFrames()
    {
        QFETCH(double, t);
        QFETCH(int, codePoint);
        QCOMPARE(BusyIndicatorState::spinnerFrame(t), QString(QChar(codePoint)));
    }

    void busyPhrases_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<double>("t");
        QTest::addColumn<QString>("phrase");
        QTest::newRow("thinking") << "thinking" << 0.0 << "Thinking";
        QTest::newRow("moves on every 2 s") << "Thinking" << 2.0 << "Planning";
        QTest::newRow("not before") << "thinking" << 1.99 << "Thinking";
        QTest::newRow("thinking phrases wrap") << "thinking" << 12.0 << "Thinking";
        QTest::newRow("Working, any case") << "WORKING" << 6.0 << "Running steps";
        QTest::newRow("working wraps") << "working" << 8.0 << "Working";
        QTest::newRow("typing") << "Typing" << 2.6 << "Drafting";
        QTest::newRow("another word thinks") << "idle" << 4.0 << "Tracing";
        QTest::newRow("no word thinks") << "" << 10.0 << "Reasoning";
    }

    // The phrase changes every two seconds. Thinking has six, so 10.0 s gives index 5 and 12.0 s
    // wraps to 0; working has four, so 6.0 s gives index 3 and 8.0 s wraps. Case is ignored, and
    // an unknown or empty phase uses the thinking phrases.
    void busyPhrases()
    {
        QFETCH(QString, phase);
        QFETCH(double, t);
        QFETCH(QString, phrase);
        QCOMPARE(BusyIndicatorState::phraseFor(phase, t), phrase);
    }

    void busyRowSeconds()
    {
        const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        // Fractions are dropped, not rounded: 12.9 s shows as 12s. A start in the future, as from
        // a clock that disagrees, shows 0s and no negative number.
        QCOMPARE(BusyIndicatorState::elapsedSeconds(start, start.addMSecs(12'900)), QStringLiteral("12s"));
        QCOMPARE(BusyIndicatorState::elapsedSeconds(start, start), QStringLiteral("0s"));
        QCOMPARE(BusyIndicatorState::elapsedSeconds(start, start.addSecs(-5)), QStringLiteral("0s"));
        // The zero of the times given to spinnerFrame is midnight UTC on 1 January 2001, not the
        // Unix epoch.
        QCOMPARE(BusyIndicatorState::referenceSeconds(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)), 0.0);
        BusyIndicatorState state;
        QCOMPARE(state.elapsedText(), QString()); // no start: no seconds shown
        // This text follows the real clock, so just its unit is checked; an exact number could
        // change while the test runs.
        state.setStartTimeValue(QDateTime::currentDateTimeUtc().addSecs(-3));
        QVERIFY(state.elapsedText().endsWith(u's'));
    }
};

// Supplies the application whose event loop the waits and delayed scrolls run on. The moc include
// after it is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestRoomMessagesController)
#include "tst_roommessagescontroller.moc"
