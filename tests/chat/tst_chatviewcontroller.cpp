/*
 * Checks the chat pane's decisions by calling its controller directly, with no window or QML. Each
 * test gets a fresh chain: recorded analytics, telemetry, a view model that owns a fake session,
 * and the controller attached to it. Input goes in as composer text, history keys, session changes
 * or lifecycle calls; results are read from the session's queue, the room's messages, signal
 * spies, the log and the analytics record. The key and height rules of the composer are tested on
 * a separate ComposerController that needs none of that chain. Functions ending in `_data` supply
 * the rows for the test of the same name.
 */
#include "chat/ChatViewController.h"
#include "chat/ComposerController.h"
#include "platform/NotificationCenter.h"
#include "rooms/ChatViewModel.h"
#include "rooms/MessageListModel.h"
#include "rooms/RoomViewModel.h"
#include "store/ChatMessage.h"
#include "telemetry/TelemetryManager.h"

#include "ChatMessages.h"
#include "FakeSessionApi.h"
#include "LogCapture.h"
#include "RecordingAnalytics.h"
#include "TelemetryReady.h"
#include "TestHome.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// "u:" an own text, "a:" an agent's, "u" alone an own message without text (a voice note).
void fill(RoomViewModel &room, const QStringList &messages)
{
    // Only the first letter decides the sender: `u` is the user, anything else the agent. The text
    // starts at the third character, so "u:A" gives "A", while "u:" and "u" both give an empty
    // text. Messages are appended one minute apart, oldest first.
    int minute = 0;
    for (const QString &entry : messages) {
        const MessageSender sender = entry.startsWith(QLatin1Char('u')) ? MessageSender::user : MessageSender::agent;
        room.messages()->insert(room.messages()->count(), chatMessage(entry.mid(2), sender, minute++));
    }
}

} // namespace

// The chat pane's decisions without a window: sending, recall, what shows, focus and the seams.
class TestChatViewController : public QObject
{
    Q_OBJECT

    TestHome home;
    // Shared with the telemetry manager, which records into it while the tests read it.
    std::shared_ptr<RecordingAnalytics> analytics;
    std::unique_ptr<TelemetryManager> telemetry;
    // Declared after `telemetry` and before `view`, because it holds a pointer to the first and is
    // pointed to by the second; members are destroyed in reverse order.
    std::unique_ptr<ChatViewModel> chat;
    FakeSessionApi *session = nullptr; // owned by `chat`
    std::unique_ptr<ChatViewController> view;

    // Makes the room active and returns its view model, which `chat` owns. The reference is good
    // until cleanup().
    RoomViewModel &activate(const QString &roomId)
    {
        session->selectRoom(roomId);
        return *chat->roomViewModel(roomId);
    }

    // Reads the queued texts in sending order; std::get throws if an entry is not a text.
    QStringList sentTexts() const
    {
        QStringList texts;
        for (const OutboxItem &item : session->enqueued)
            texts.append(std::get<OutboxContent::Text>(item.content.value).text);
        return texts;
    }

private slots:
    void init()
    {
        analytics = std::make_shared<RecordingAnalytics>();
        telemetry = std::make_unique<TelemetryManager>(analytics, nullptr);
        configureTelemetryNow(*telemetry, QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        // Drops whatever configuring telemetry recorded, so a test counts only its own events.
        analytics->events.clear();
        auto fake = std::make_unique<FakeSessionApi>();
        // Taken before the move below hands the session to `chat`; the tests use this pointer to
        // change its state.
        session = fake.get();
        ChatViewModel::Options options;
        options.telemetry = telemetry.get();
        chat = std::make_unique<ChatViewModel>(std::move(fake), std::move(options));
        view = std::make_unique<ChatViewController>();
        view->setViewModel(chat.get());
    }

    // The controller goes first because it still points to the view model.
    void cleanup()
    {
        view.reset();
        chat.reset();
    }

    // `composerAfter` tells the two outcomes apart: a sent text leaves the composer empty, a
    // refused one stays exactly as typed, spaces included.
    void returnSendsTheTrimmedText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("roomActive");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("composerAfter");

        QTest::newRow("plain text") << "hello" << true << QStringList{"hello"} << "";
        QTest::newRow("spaces and line breaks around")
            << " \n hello \t\n" << true << QStringList{"hello"} << "";
        QTest::newRow("inner line breaks stay") << "one\ntwo\n" << true << QStringList{"one\ntwo"} << "";
        QTest::newRow("only spaces: nothing, spaces kept") << "   " << true << QStringList{} << "   ";
        QTest::newRow("only line breaks") << "\n\n" << true << QStringList{} << "\n\n";
        QTest::newRow("empty") << "" << true << QStringList{} << "";
        QTest::newRow("no active room: text kept") << "hello" << false << QStringList{} << "hello";
    }

    void returnSendsTheTrimmedText()
    {
        QFETCH(QString, typed);
        QFETCH(bool, roomActive);
        QFETCH(QStringList, sent);
        QFETCH(QString, composerAfter);

        if (roomActive)
            activate(QStringLiteral("!a"));
        view->setMessageText(typed);
        // Created after the room is selected, so it captures only what submit() logs.
        LogCapture log;
        view->submit();

        QCOMPARE(sentTexts(), sent);
        QCOMPARE(view->messageText(), composerAfter);
        if (!roomActive)
            QCOMPARE(log.messages(), QStringList()); // refused silently
        // A sent text is also in the room's message list at once, trimmed in the same way, without
        // any answer from the session.
        if (!sent.isEmpty()) {
            const RoomViewModel &room = *chat->roomViewModel(QStringLiteral("!a"));
            QCOMPARE(room.messages()->count(), 1);
            QCOMPARE(room.messages()->at(0)->text(), sent.constFirst());
        }
    }

    // Calling the send directly, past submit(), logs the refusal, whereas submit() without a room
    // stays silent. The refused text also creates no room view model.
    void sendingWithoutAnActiveRoomIsBlocked()
    {
        LogCapture log;
        view->sendTextToActiveRoom(QStringLiteral("hello"));
        QCOMPARE(log.messages(AppLog::Level::Info), QStringList{"✋ send blocked — no active session"});
        QVERIFY(session->enqueued.isEmpty());
        QVERIFY(chat->roomVMs().empty());
    }

    void sendEndsRecall()
    {
        // Recall starts at B, which is then edited and sent, so the own texts become A, B and "B
        // again". Had the old place survived the send, the next Up would not start from the newest
        // text.
        fill(activate(QStringLiteral("!a")), {"u:A", "u:B"});
        QVERIFY(view->handleHistoryUp());
        QCOMPARE(view->messageText(), QStringLiteral("B"));
        view->setMessageText(QStringLiteral("B again"));
        view->submit();
        QCOMPARE(view->history().index(), std::nullopt);
        QCOMPARE(view->history().recallText(), std::nullopt);
        // The window now ends with the new text, and recall starts there.
        QVERIFY(view->handleHistoryUp());
        QCOMPARE(view->messageText(), QStringLiteral("B again"));
    }

    // Steps: "up" or "down", then "=" and the expected composer text when handled, or "-" when
    // the key is left to the composer; "type:<text>" sets the composer's text as typing would.
    void historyRecall_data()
    {
        // `window` fills the room in the form that fill() reads.
        QTest::addColumn<QStringList>("window");
        QTest::addColumn<QStringList>("steps");

        // Recall sees three own texts here, A, B and C; the agent's reply and the empty own
        // message are passed over.
        const QStringList abc{"u:A", "a:reply", "u:B", "u:", "u:C"};
        // Up at the oldest text is still handled and stays on A. Down past C empties the composer
        // and ends recall, so the next Down is left to the composer and the next Up begins at C
        // again.
        QTest::newRow("up C B A, then down B C empty")
            << abc
            << QStringList{"up=C", "up=B", "up=A", "up=A", "down=B", "down=C", "down=", "down-", "up=C"};
        // "Cx" no longer matches the recalled text, so both keys move the caret. Typing it back to
        // "C" matches again, and Up goes on to B from the remembered place.
        QTest::newRow("typed text moves the caret")
            << abc << QStringList{"up=C", "type:Cx", "up-", "down-", "type:C", "up=B", "down=C"};
        QTest::newRow("typing before recall moves the caret") << abc << QStringList{"type:draft", "up-", "down-"};
        // An empty composer does not end recall: the place is still at B, so Up gives A and not C.
        QTest::newRow("cleared composer continues from the place")
            << abc << QStringList{"up=C", "up=B", "type:", "up=A"};
        QTest::newRow("down without recall") << abc << QStringList{"down-"};
        // An own text of nothing but spaces does not count as history either.
        QTest::newRow("no own texts") << QStringList{"a:one", "u:  ", "u:"} << QStringList{"up-", "down-"};
        // Recall returns the stored text as it is; trimming belongs to sending.
        QTest::newRow("text kept unchanged") << QStringList{"u: padded \n"} << QStringList{"up= padded \n"};
    }

    void historyRecall()
    {
        QFETCH(QStringList, window);
        QFETCH(QStringList, steps);

        fill(activate(QStringLiteral("!a")), window);
        for (const QString &step : steps) {
            if (step.startsWith(QStringLiteral("type:"))) {
                view->setMessageText(step.mid(5));
                continue;
            }
            const bool up = step.startsWith(QStringLiteral("up"));
            // Cuts off the key name, 2 characters for "up" and 4 for "down". "up=C" leaves "=C",
            // and the text after the sign is compared; "down=" therefore expects an empty
            // composer, which differs from "down-", a key that was not handled.
            const QString expectation = step.mid(up ? 2 : 4);
            const QString before = view->messageText();
            const bool handled = up ? view->handleHistoryUp() : view->handleHistoryDown();
            if (expectation == QStringLiteral("-")) {
                QVERIFY2(!handled, qPrintable(step));
                // A key left to the composer must not have touched the text.
                QCOMPARE(view->messageText(), before);
            } else {
                QVERIFY2(handled, qPrintable(step));
                QCOMPARE(view->messageText(), expectation.mid(1));
            }
        }
    }

    // With no active room the history is empty, and both keys are declined without failing.
    void noActiveRoomLeavesTheKeysToTheComposer()
    {
        QVERIFY(view->sentTextHistory().isEmpty());
        QVERIFY(!view->handleHistoryUp());
        QVERIFY(!view->handleHistoryDown());
    }

    void aShrunkWindowRestartsRecallFromTheNewest()
    {
        RoomViewModel &room = activate(QStringLiteral("!a"));
        fill(room, {"u:A", "u:B", "u:C"});
        QVERIFY(view->handleHistoryUp());
        QVERIFY(view->handleHistoryUp()); // B, at index 1
        // Index 2 goes before index 1, so the second removal still hits B. Only A remains, and the
        // remembered index 1 now lies past the end of the history.
        room.messages()->removeAt(2);
        room.messages()->removeAt(1);
        // Cleared, because a composer holding other text would leave Up to the caret. Recall then
        // has to begin again at the newest entry, now A, instead of using the outdated index.
        view->setMessageText(QString());
        QVERIFY(view->handleHistoryUp());
        QCOMPARE(view->messageText(), QStringLiteral("A"));
    }

    void switchingRoomsKeepsTheTextAndForgetsRecall()
    {
        fill(activate(QStringLiteral("!a")), {"u:A", "u:B"});
        fill(*chat->roomViewModel(QStringLiteral("!b")), {"u:X"});
        QVERIFY(view->handleHistoryUp());
        QCOMPARE(view->messageText(), QStringLiteral("B"));
        QSignalSpy roomChanges(view.get(), &ChatViewController::activeRoomChanged);

        // The counts and texts below are compared without waiting, so the controller must react
        // while selectRoom() is still running.
        session->selectRoom(QStringLiteral("!b"));
        QCOMPARE(roomChanges.count(), 1);
        QCOMPARE(view->activeRoom(), chat->roomViewModel(QStringLiteral("!b")));
        QCOMPARE(view->messageText(), QStringLiteral("B"));
        QCOMPARE(view->history().index(), std::nullopt);
        // "B" is no longer a recalled text: the keys move the caret.
        QVERIFY(!view->handleHistoryUp());
    }

    void composerButtonsFollowTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("placeholder");
        QTest::addColumn<bool>("sendButton");

        QTest::newRow("empty") << "" << true << false;
        // The two rules differ on purpose-made input like this: the placeholder needs a truly
        // empty text, the send button needs something besides spaces and breaks, so here neither
        // shows.
        QTest::newRow("spaces and line breaks") << " \n " << false << false;
        QTest::newRow("text") << " hi" << false << true;
    }

    void composerButtonsFollowTheText()
    {
        QFETCH(QString, text);
        view->setMessageText(text);
        // QTEST compares with the named column of the current row, so these two need no QFETCH.
        QTEST(view->showsPlaceholder(), "placeholder");
        QTEST(view->showsSendButton(), "sendButton");
    }

    void newChatShowsOnlyWhileTheWorkspaceIsReadyAndNoRoomIsActive()
    {
        QSignalSpy changes(view.get(), &ChatViewController::showsNewChatButtonChanged);
        QVERIFY(!view->showsNewChatButton());
        session->setWorkspaceReady(true);
        QVERIFY(view->showsNewChatButton());
        view->requestNewSession();
        QCOMPARE(session->calls.filter(QStringLiteral("requestNewSession")),
                 QStringList{"requestNewSession nil"});
        activate(QStringLiteral("!a"));
        QVERIFY(!view->showsNewChatButton());
        // One change when the workspace became ready and one when a room became active. Asking for
        // a new session does not hide the button by itself.
        QCOMPARE(changes.count(), 2);
    }

    void settingsOpeningsAreRecorded()
    {
        // The shell hands the flag over as true: the first value records nothing.
        ChatViewController opened;
        // Follows the order in which the QML engine builds an object: classBegin(), the initial
        // property values, then componentComplete(). A flag set between the two counts as a
        // starting value, not as an opening.
        opened.classBegin();
        opened.setViewModel(chat.get());
        opened.setShowSettings(true);
        opened.componentComplete();
        QVERIFY(analytics->screens.isEmpty());
        QVERIFY(analytics->events.isEmpty());

        opened.setShowSettings(false);
        opened.setShowSettings(true);
        opened.setShowSettings(false);
        opened.setShowSettings(true);
        // Two changes from false to true give two screens and two events. The total of two events
        // shows that closing records nothing.
        QCOMPARE(analytics->screens, (QStringList{"settings", "settings"}));
        QCOMPARE(analytics->named(QStringLiteral("settings_opened")).size(), 2);
        QCOMPARE(analytics->events.size(), 2);
    }

    void theComposerIsFocusedOnceAfterThePaneIsShown()
    {
        view->paneShown();
        // Focus does not arrive within paneShown() itself but a little later, hence the wait on
        // the next line.
        QVERIFY(!view->inputFocused());
        QTRY_VERIFY(view->inputFocused());
        view->setInputFocused(false);
        view->paneShown();
        // Time for a late focus to show up; checking at once would pass even if a second one were
        // on its way. focusComposer(), by contrast, acts immediately and as often as it is called.
        QTest::qWait(300);
        QVERIFY(!view->inputFocused());
        view->focusComposer();
        QVERIFY(view->inputFocused());
    }

    void launchActionChecksAreAskedForAtTheLifecycleMoments()
    {
        QSignalSpy checks(view.get(), &ChatViewController::launchActionCheckRequested);
        view->paneShown();
        QCOMPARE(checks.count(), 1);
        view->applicationBecameActive();
        QCOMPARE(checks.count(), 2);
        // Going from no room to a room asks for a check; the switch from one room to another below
        // does not, so the count stays at 3.
        activate(QStringLiteral("!a"));
        QCOMPARE(checks.count(), 3);
        activate(QStringLiteral("!b")); // a room was already active
        QCOMPARE(checks.count(), 3);
        // Posted through the shared centre, not through the controller, to show that the
        // controller listens for this name.
        NotificationCenter::defaultCenter().post(QStringLiteral("kestrel9.pendingLaunchActionDidSet"));
        QCOMPARE(checks.count(), 4);
        QSignalSpy gone(view.get(), &ChatViewController::paneDisappeared);
        view->paneHidden();
        QCOMPARE(gone.count(), 1);
    }

    void keyPolicy_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<ComposerController::KeyAction>("action");

        using A = ComposerController::KeyAction;
        // The caret is the number of characters before it. Only a key, its modifiers, the text and
        // the caret are given, so "line" means text between line breaks, not a line wrapped on
        // screen.
        QTest::newRow("Return sends") << int(Qt::Key_Return) << 0 << "hi" << 2 << A::Submit;
        QTest::newRow("keypad Enter sends") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "hi" << 2 << A::Submit;
        QTest::newRow("Shift-Return: line break") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << "hi" << 2
                                                  << A::InsertLineBreak;
        QTest::newRow("Alt-Return: line break") << int(Qt::Key_Return) << int(Qt::AltModifier) << "hi" << 2
                                                << A::InsertLineBreak;
        // Shift wins although the keypad modifier is set as well; the keypad modifier alone leaves
        // Enter as sending.
        QTest::newRow("Shift-Enter: line break")
            << int(Qt::Key_Enter) << int(Qt::ShiftModifier | Qt::KeypadModifier) << "" << 0 << A::InsertLineBreak;
        // Submit is the answer even for an empty text: the key policy does not judge the content,
        // submit() does.
        QTest::newRow("Ctrl-Return sends") << int(Qt::Key_Return) << int(Qt::ControlModifier) << "" << 0 << A::Submit;
        QTest::newRow("Meta-Return sends") << int(Qt::Key_Return) << int(Qt::MetaModifier) << "" << 0 << A::Submit;
        QTest::newRow("Up on the only line") << int(Qt::Key_Up) << 0 << "a long first line" << 9 << A::HistoryUp;
        // In "one\ntwo" caret 3 is just before the break, still on the first line; caret 4 is just
        // after it, on the second.
        QTest::newRow("Up at the end of the first line") << int(Qt::Key_Up) << 0 << "one\ntwo" << 3 << A::HistoryUp;
        QTest::newRow("Up on the second line") << int(Qt::Key_Up) << 0 << "one\ntwo" << 4 << A::Standard;
        QTest::newRow("Down on the last line") << int(Qt::Key_Down) << 0 << "one\ntwo" << 4 << A::HistoryDown;
        QTest::newRow("Down on the first line") << int(Qt::Key_Down) << 0 << "one\ntwo" << 1 << A::Standard;
        QTest::newRow("Down in an empty text") << int(Qt::Key_Down) << 0 << "" << 0 << A::HistoryDown;
        QTest::newRow("other keys") << int(Qt::Key_A) << 0 << "" << 0 << A::Standard;
    }

    void keyPolicy()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(int, caret);
        ComposerController composer;
        QTEST(composer.keyAction(key, modifiers, text, caret), "action");
    }

    void composerHeight_data()
    {
        QTest::addColumn<double>("current");
        QTest::addColumn<double>("used");
        QTest::addColumn<double>("height");
        QTest::addColumn<bool>("scroller");

        // Taken from the controller instead of being written as a number, so the rows hold
        // whatever the minimum is.
        const double min = ComposerController::composerMinHeight();
        QTest::newRow("one line: the minimum") << 100.0 << 10.0 << min << false;
        // The target is the used height plus 20, rounded up: 80.2 gives 100.2 and so 101.
        QTest::newRow("grows with the text") << min << 80.2 << 101.0 << false;
        QTest::newRow("capped at 210, then scrolls") << min << 500.0 << 210.0 << true;
        // 190 plus 20 is exactly 210, and reaching the maximum already turns the scroller on.
        QTest::newRow("exactly the maximum scrolls") << min << 190.0 << 210.0 << true;
        // Used height 80 asks for 100 in both of these rows. A current height of 100.4 is close
        // enough to stay, while 100.6 is far enough off to be replaced.
        QTest::newRow("0.4 away: unchanged") << 100.4 << 80.0 << 100.4 << false;
        QTest::newRow("0.6 away: written") << 100.6 << 80.0 << 100.0 << false;
    }

    void composerHeight()
    {
        QFETCH(double, current);
        QFETCH(double, used);
        ComposerController composer;
        QVERIFY(composer.minHeight() >= 21);
        // Set first, because the result depends on how far the current height is from the new one.
        composer.setHeight(current);
        composer.recalculateHeight(used);
        QTEST(composer.height(), "height");
        QTEST(composer.showsScroller(), "scroller");
        // Also run after the rows that ended with the scroller on, so it shows that the flag is
        // cleared again when the text shrinks.
        composer.recalculateHeight(0);
        QCOMPARE(composer.showsScroller(), false);
    }
};

// As the Q_OBJECT class is defined in this .cpp, its moc output is included right after it.
QTEST_MAIN(TestChatViewController)
#include "tst_chatviewcontroller.moc"
