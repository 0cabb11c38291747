/*
 * Shows rooms in a real QML window and checks where the message list stands while rows arrive, the
 * reader scrolls and the shown room changes. The tests alter the room model or the list's scroll
 * position and read the outcome back through the view's controller and the list itself. Pane joins
 * the two sides: it builds the window, swaps the shown room and looks up the live view. Most
 * effects come by way of the event loop, so tests first wait for the pane to settle and then poll
 * rather than compare at once.
 */
#include "chat/RoomMessagesController.h"
#include "rooms/MessageListModel.h"
#include "rooms/RoomViewModel.h"
#include "store/ChatMessage.h"

#include "FakeSessionApi.h"
#include "QmlObjects.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <memory>

// A statically linked QML module is registered only when its plugin is referenced from the
// program. Without these lines the imports in paneQml would not resolve.
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_RoomsPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

namespace {

// The chat view's way of showing a room: one list per shown room, made afresh at every switch.
const char *paneQml = "import QtQuick\n"
                      "import QtQuick.Window\n"
                      "import Kestrel9.Chat\n"
                      "import Kestrel9.Rooms\n"
                      "import Kestrel9.Theme\n"
                      "Window {\n"
                      "    property RoomViewModel shownRoom: null\n"
                      "    readonly property Item view: loader.item\n"
                      "    width: 480; height: 420\n"
                      "    color: Theme.background\n"
                      "    Loader {\n"
                      "        id: loader\n"
                      "        anchors.fill: parent\n"
                      "        active: shownRoom !== null\n"
                      "        sourceComponent: RoomMessagesView { room: shownRoom }\n"
                      "    }\n"
                      "}\n";

// The timestamp is a fixed base time plus minutes, so runs do not depend on the clock. A negative
// minute gives a message older than the base, which PagingRoom uses for its older pages.
std::shared_ptr<ChatMessage> message(const QString &text, MessageSender sender, int minute)
{
    auto record = std::make_shared<ChatMessage>(
        ChatMessage::Fields{.id = QUuid::createUuid(),
                            .text = text,
                            .sender = sender,
                            .timestamp = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(60 * minute),
                            .status = MessageStatus::delivered});
    // Derived from the random id, so two rows with equal text still differ in their message id.
    record->setMsgId(record->id().toString(QUuid::WithoutBraces).toUpper());
    return record;
}

// Appends to the room. In a room that starts empty, message i is also row i, and the tests rely on
// that when they name rows by number.
void fill(RoomViewModel &room, int count, const QString &prefix)
{
    for (int i = 0; i < count; ++i) {
        // Rows 0, 3, 6 and so on come from the user and the rest from the agent, so both kinds of
        // row are laid out.
        const MessageSender sender = i % 3 == 0 ? MessageSender::user : MessageSender::agent;
        // Rows 1, 5, 9 and so on get the long text. Row heights therefore differ, and a scroll
        // position cannot be worked out from one fixed height.
        const QString text = i % 4 == 1 ? QStringLiteral("%1 %2: a longer reply that wraps over more than one line "
                                                         "of the pane, as agents' answers do")
                                              .arg(prefix)
                                              .arg(i)
                                        : QStringLiteral("%1 %2").arg(prefix).arg(i);
        room.messages()->insert(room.messages()->count(), message(text, sender, i));
    }
}

// A room whose older pages come from a reserve of `reserve` messages, 60 at a time, as the
// message window pages from the store.
class PagingRoom : public RoomViewModel
{
    Q_OBJECT

public:
    using RoomViewModel::RoomViewModel;
    // Messages still held back. The test sets it before the room is shown.
    int reserve = 0;
    int pagesLoaded = 0;

    // Returns true when a page went in and false, with nothing changed, once the reserve is used
    // up. A reserve of 120 gives pages of 60 and 60, then false.
    bool loadOlderIfNeeded() override
    {
        if (reserve <= 0)
            return false;
        const int page = std::min(60, reserve);
        // Each message goes in at row 0, so a page of 60 pushes the rows already there down by 60,
        // one insert at a time.
        for (int i = 0; i < page; ++i)
            messages()->insert(
                0, message(QStringLiteral("older %1").arg(reserve - i), MessageSender::agent, -reserve + i));
        reserve -= page;
        ++pagesLoaded;
        return true;
    }
};

// The engine is declared before root and so is destroyed after it, which QML objects need. The
// window pointer is borrowed from root and must not be deleted. Call show() first, as the other
// methods dereference root.
struct Pane {
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow *window = nullptr;

    bool show(RoomViewModel *room)
    {
        root = createFromQml(engine, paneQml);
        window = showWindow(root.get());
        if (!window)
            return false;
        switchTo(room);
        return true;
    }

    // Going through null makes the Loader drop its view and build a new one. Setting the new room
    // directly would leave the Loader active and merely rebind the room of the existing view,
    // which is not the switch these tests are about.
    void switchTo(RoomViewModel *room)
    {
        root->setProperty("shownRoom", QVariant::fromValue<RoomViewModel *>(nullptr));
        root->setProperty("shownRoom", QVariant::fromValue(room));
    }

    // Looked up anew at each call, because switchTo() replaces the view and with it the controller
    // and list. A pointer kept across a switch would belong to the old view. The result is null
    // while no room is shown.
    QQuickItem *view() const { return root->property("view").value<QQuickItem *>(); }
    RoomMessagesController *controller() const
    {
        return view()->property("controller").value<RoomMessagesController *>();
    }
    QQuickItem *list() const { return view()->property("listView").value<QQuickItem *>(); }
    double contentY() const { return list()->property("contentY").toDouble(); }
    // The row whose delegate covers the top edge of the visible area.
    int topRow() const
    {
        // indexAt takes content coordinates, so contentY + 1 is one pixel below the visible top
        // edge. The row stays -1 when there is no delegate at that point.
        int row = -1;
        QMetaObject::invokeMethod(list(), "indexAt", Q_RETURN_ARG(int, row), Q_ARG(qreal, 20),
                                  Q_ARG(qreal, contentY() + 1));
        return row;
    }
    // The list's origin can move away from 0 as rows are added above, so it is part of the sum.
    // With origin -100, content height 2000 and list height 400 the end is 1500, and 1498 or more
    // counts as the bottom. Content shorter than the list counts as well.
    bool atBottom() const
    {
        QQuickItem *l = list();
        const double end = l->property("originY").toDouble() + l->property("contentHeight").toDouble() - l->height();
        return contentY() >= end - 2;
    }
    // True once the opening scroll is done, no scroll to the bottom is running and the controller
    // has caught up with the current content. Moving the list earlier could be undone by a scroll
    // still under way.
    bool settled() const
    {
        return controller()->hasCompletedInitialScroll() && !controller()->isScrollingToBottom()
            && controller()->lastContentSignature() == controller()->contentSignature();
    }
};

} // namespace

// The tests declare session, room and pane in this order, so the pane and its view are destroyed
// before the room they show, and the room before its session.
class TestRoomMessagesView : public QObject
{
    Q_OBJECT

private slots:
    void anEmptyRoomInvitesTheFirstMessage()
    {
        FakeSessionApi session;
        RoomViewModel room(QStringLiteral("!empty"), session);
        Pane pane;
        QVERIFY(pane.show(&room));
        QQuickItem *placeholder = findItem(pane.view(), QStringLiteral("emptyChatPlaceholder"));
        QVERIFY(placeholder && placeholder->isVisible());
        QStringList texts;
        // Children without a text property add an empty string, which does no harm to the
        // contains() checks below.
        for (QQuickItem *item : placeholder->childItems().value(0)->childItems())
            texts.append(item->property("text").toString());
        QVERIFY(texts.contains(QStringLiteral("No messages yet")));
        QVERIFY(texts.contains(QStringLiteral("Type a message below and press send to talk to your agent.")));
        QQuickItem *busy = findItem(pane.view(), QStringLiteral("busyIndicator"));
        QVERIFY(busy && !busy->isVisible());
        QQuickItem *button = findItem(pane.view(), QStringLiteral("scrollToBottomButton"));
        // The button exists from the start and is hidden by its opacity, so finding it says
        // nothing about whether it shows.
        QVERIFY(button && button->opacity() == 0);
        QVERIFY(!saveArtefact(pane.window->grabWindow(), QStringLiteral("room-empty.png")).isEmpty());

        // The agent starts working: the busy row takes the placeholder's place.
        room.setBusyPhase(QStringLiteral("working"));
        // Twelve seconds in the past, so the elapsed text can be checked for 12 or more without
        // waiting that long.
        room.setBusyStartTime(QDateTime::currentDateTimeUtc().addSecs(-12));
        room.setIsAgentBusy(true);
        // The placeholder goes with the empty state rather than staying hidden.
        QTRY_VERIFY(!findItem(pane.view(), QStringLiteral("emptyChatPlaceholder")));
        QTRY_VERIFY(busy->isVisible());
        QTRY_COMPARE(busy->opacity(), 1.0);
        const QString spinner = findItem(busy, QStringLiteral("spinner"))->property("text").toString();
        QCOMPARE(spinner.size(), 1);
        // The Unicode block of Braille patterns. Any frame of the spinner passes, whichever one is
        // showing.
        QVERIFY(spinner.at(0).unicode() >= 0x2800 && spinner.at(0).unicode() <= 0x28FF);
        QTRY_VERIFY(findItem(busy, QStringLiteral("elapsed"))->property("text").toString().endsWith(u's'));
        // The trailing "s" is cut off, so "12s" gives 12. Text that is not a plain number would
        // give 0 and fail.
        QVERIFY(findItem(busy, QStringLiteral("elapsed"))->property("text").toString().chopped(1).toInt() >= 12);
        const QString phrase = findItem(busy, QStringLiteral("phrase"))->property("text").toString();
        QVERIFY2(QStringList({"Working", "Using tools", "Checking results", "Running steps"}).contains(phrase),
                 qPrintable(phrase));
        QVERIFY(!saveArtefact(pane.window->grabWindow(), QStringLiteral("room-busy.png")).isEmpty());
    }

    void followsTheConversationUntilTheReaderScrollsUp()
    {
        FakeSessionApi session;
        RoomViewModel room(QStringLiteral("!talk"), session);
        fill(room, 40, QStringLiteral("message"));
        Pane pane;
        QVERIFY(pane.show(&room));
        QTRY_VERIFY(pane.settled());
        QTRY_VERIFY(pane.atBottom());
        QVERIFY(pane.controller()->isPinnedToBottom());
        // A room with messages never builds the empty room's placeholder.
        QVERIFY(!findItem(pane.view(), QStringLiteral("emptyChatPlaceholder")));

        // A new agent row while pinned: followed.
        room.messages()->insert(40, message(QStringLiteral("a fresh reply"), MessageSender::agent, 41));
        QTRY_VERIFY(pane.atBottom());
        QTRY_COMPARE(pane.topRow() >= 0, true);

        // The reader scrolls up well past 120 pt: unpinned, the button shows.
        QTRY_VERIFY(pane.settled());
        // Setting contentY stands in for the reader's drag. The pane was settled first, so no
        // unfinished scroll pulls the list down again.
        pane.list()->setProperty("contentY", pane.contentY() - 600);
        QTRY_VERIFY(!pane.controller()->isPinnedToBottom());
        QQuickItem *button = findItem(pane.view(), QStringLiteral("scrollToBottomButton"));
        QTRY_COMPARE(button->opacity(), 1.0);
        const double readingAt = pane.contentY();
        const int readingRow = pane.topRow();

        // New rows do not move the list.
        room.messages()->insert(41, message(QStringLiteral("while you read"), MessageSender::agent, 42));
        // A fixed wait, since a polling check would pass at once, before the view had a chance to
        // move wrongly.
        QTest::qWait(300);
        QCOMPARE(pane.contentY(), readingAt);
        QCOMPARE(pane.topRow(), readingRow);
        QVERIFY(!saveArtefact(pane.window->grabWindow(), QStringLiteral("room-scrolled-up.png")).isEmpty());

        // The user's own send brings the newest row into view.
        room.messages()->insert(42, message(QStringLiteral("my answer"), MessageSender::user, 43));
        // Raised after the row is inserted, so a scroll started by the change already finds row 42
        // as the last one.
        room.setSendScrollRevision(room.sendScrollRevision() + 1);
        QTRY_VERIFY(pane.atBottom());
        QTRY_VERIFY(pane.controller()->isPinnedToBottom());
        QVERIFY(!saveArtefact(pane.window->grabWindow(), QStringLiteral("room-conversation.png")).isEmpty());
    }

    void switchingRoomsKeepsTheReadersPlace()
    {
        FakeSessionApi session;
        RoomViewModel roomA(QStringLiteral("!a"), session), roomB(QStringLiteral("!b"), session);
        fill(roomA, 60, QStringLiteral("A"));
        fill(roomB, 10, QStringLiteral("B"));
        Pane pane;
        QVERIFY(pane.show(&roomA));
        QTRY_VERIFY(pane.settled());
        // Puts the top of row 20 at the top edge, well away from the end of the 60 rows.
        QMetaObject::invokeMethod(pane.list(), "positionViewAtIndex", Q_ARG(int, 20),
                                  Q_ARG(int, 0 /* ListView.Beginning */));
        QTRY_VERIFY(!pane.controller()->isPinnedToBottom());
        const int topRow = pane.topRow();
        QCOMPARE(topRow, 20);
        const QUuid topMessage = roomA.messages()->at(topRow)->id();

        pane.switchTo(&roomB);
        // Checked without waiting: the old room's place must have been saved by the time
        // switchTo() returns.
        QVERIFY(!roomA.savedWasPinned());
        QCOMPARE(roomA.savedAnchorMsgId(), RoomViewModel::messageKey(*roomA.messages()->at(20)));
        QTRY_VERIFY(pane.settled());
        QTRY_VERIFY(pane.atBottom());

        pane.switchTo(&roomA);
        QVERIFY(roomB.savedWasPinned());
        QTRY_VERIFY(pane.controller()->hasCompletedInitialScroll());
        QTRY_COMPARE(pane.topRow(), 20);
        QCOMPARE(roomA.messages()->at(pane.topRow())->id(), topMessage);
        QVERIFY(!pane.atBottom());

        // Left at the bottom, it opens at the bottom.
        QMetaObject::invokeMethod(pane.list(), "positionViewAtEnd");
        QTRY_VERIFY(pane.controller()->isPinnedToBottom());
        pane.switchTo(&roomB);
        QVERIFY(roomA.savedWasPinned());
        pane.switchTo(&roomA);
        QTRY_VERIFY(pane.controller()->hasCompletedInitialScroll());
        QTRY_VERIFY(pane.atBottom());
    }

    void olderPagesArriveAboveTheTopRow()
    {
        FakeSessionApi session;
        PagingRoom room(QStringLiteral("!long"), session);
        room.reserve = 120;
        fill(room, 150, QStringLiteral("recent"));
        Pane pane;
        QVERIFY(pane.show(&room));
        QTRY_VERIFY(pane.settled());
        QVERIFY(pane.controller()->showsOlderPageTrigger());

        // The reader reaches the top of a full window: 60 more, and the row that was at the top
        // stays at the top edge.
        const QUuid oldest = room.messages()->at(0)->id();
        // The id was noted beforehand, because the same message has another row number once a page
        // has been put above it.
        QMetaObject::invokeMethod(pane.list(), "positionViewAtBeginning");
        QTRY_COMPARE(room.pagesLoaded, 1);
        // 150 rows plus one page of 60. The former row 0 is now row 60, and that row must be the
        // one at the top edge.
        QCOMPARE(room.messages()->count(), 210);
        QTRY_COMPARE(pane.topRow(), 60);
        QCOMPARE(room.messages()->at(60)->id(), oldest);
    }
};

// Windows need a GUI application object, which this macro creates. The moc file is included
// because classes with Q_OBJECT are defined in this source file.
QTEST_MAIN(TestRoomMessagesView)
#include "tst_roommessagesview.moc"
