/*
 * Drives the chat pane inside a real window with key and mouse events, and reads the outcome from
 * named QML items, the pane's controllers and a fake session. Before each test a fresh view model
 * is built over the fake session, together with a QML engine; the test then calls open(), which
 * loads the window, hands it the view model and shows it. The item and controller lookups need
 * that window, so they work only after open(). Rooms are normally filled and selected before it,
 * so the pane comes up with its content. Teardown runs from the QML objects back to the view model
 * they are bound to.
 */
#include "chat/ChatViewController.h"
#include "chat/ComposerController.h"
#include "chat/NoNetworkAccessManagerFactory.h"
#include "rooms/ChatViewModel.h"
#include "rooms/MessageListModel.h"
#include "rooms/RoomViewModel.h"
#include "store/ChatMessage.h"
#include "telemetry/TelemetryManager.h"

#include "ChatMessages.h"
#include "FakeSessionApi.h"
#include "QmlObjects.h"
#include "RecordingAnalytics.h"
#include "TestHome.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <memory>

// Statically linked QML plugins have to be named in the executable, or the linker may drop them
// and the `import Kestrel9...` lines in the QML fail at run time.
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_RoomsPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

namespace {

// The pane as a shell places it: filling a window, over a chat view model the test hands in.
const char *windowQml = "import QtQuick\n"
                        "import QtQuick.Window\n"
                        "import Kestrel9.Chat\n"
                        "import Kestrel9.Rooms\n"
                        "Window {\n"
                        "    property ChatViewModel chat: null\n"
                        "    property bool bannerShown: false\n"
                        "    readonly property ChatView view: view\n"
                        "    width: 720; height: 520\n"
                        "    ChatView {\n"
                        "        id: view\n"
                        "        anchors.fill: parent\n"
                        "        viewModel: chat\n"
                        "        banners: Rectangle { objectName: \"testBanner\"; visible: bannerShown;"
                        " width: parent ? parent.width : 0; height: 40; color: \"#333333\" }\n"
                        "    }\n"
                        "}\n";

// Types `text` (ASCII) into the window's focused item, one key at a time.
void typeText(QQuickWindow *window, const QString &text)
{
    // Characters outside Latin-1 become 0 in toLatin1(), hence the ASCII limit. Line breaks are
    // sent by the tests as explicit Return keys, because the modifier decides what Return does.
    for (const QChar character : text)
        QTest::keyClick(window, character.toLatin1());
}

// Null means either that no such item exists or that it, or an ancestor, is hidden. A test that
// must tell the two apart calls findItem() directly. An item that is merely transparent still
// counts as shown.
QQuickItem *shown(QQuickItem *root, const QString &name)
{
    QQuickItem *item = findItem(root, name);
    return item && item->isVisible() ? item : nullptr;
}

} // namespace

// The chat pane offscreen: what shows with and without an active session, and the composer as
// the keyboard drives it. Screenshots land in the test's working folder ("artefacts").
class TestChatView : public QObject
{
    Q_OBJECT

    TestHome home;
    // Lives as long as the test object and is shared by its tests. Each `chat` gets a plain
    // pointer to it, so it is declared before `chat` and outlives it.
    TelemetryManager telemetry{std::make_shared<RecordingAnalytics>(), nullptr};
    std::unique_ptr<ChatViewModel> chat;
    FakeSessionApi *session = nullptr; // owned by `chat`
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> root;
    // Not owned here: open() sets it and cleanup() clears it once the QML root is gone.
    QQuickWindow *window = nullptr;

    QQuickItem *item(const QString &name) const { return shown(window->contentItem(), name); }
    // Reaches the controller through two properties: the window's `view`, then that item's
    // `controller`. It works whether or not the composer is visible, but needs a loaded root.
    ChatViewController *controller() const
    {
        return root->property("view").value<QQuickItem *>()->property("controller").value<ChatViewController *>();
    }
    // Goes through item(), so the composer field must be on show. Without an active room there is
    // none to ask.
    ComposerController *composer() const
    {
        return item(QStringLiteral("composerField"))->property("controller").value<ComposerController *>();
    }
    // The texts in the order they were queued. std::get throws if an entry holds something other
    // than text, so this suits tests that send nothing else.
    QStringList sentTexts() const
    {
        QStringList texts;
        for (const OutboxItem &queued : session->enqueued)
            texts.append(std::get<OutboxContent::Text>(queued.content.value).text);
        return texts;
    }

    // Returns false if the QML does not load or no window appears, so callers wrap it in QVERIFY
    // to stop before they use a null window.
    bool open()
    {
        root = createFromQml(*engine, windowQml);
        if (!root)
            return false;
        // The QML is created with `chat` still null, so the pane passes through a state without a
        // view model; the `viewModel: chat` binding then delivers this one before the window is
        // shown.
        root->setProperty("chat", QVariant::fromValue(chat.get()));
        window = showWindow(root.get());
        return window != nullptr;
    }

    // A QVERIFY that fails in here marks the test as failed but returns only from this helper, so
    // the calling test runs on.
    void save(const QString &name)
    {
        QTest::qWait(250); // animations settle, for the picture only
        QVERIFY(!saveArtefact(window->grabWindow(), name).isEmpty());
    }

    // Appends four messages, alternating user and agent, at minutes 0 to 3, and selects the room
    // last, so it is already filled when it becomes active.
    void openRoomWithMessages()
    {
        RoomViewModel *room = chat->roomViewModel(QStringLiteral("!room"));
        const QList<std::pair<QString, MessageSender>> conversation{
            {QStringLiteral("Can you look at why the nightly build failed?"), MessageSender::user},
            {QStringLiteral("The nightly build failed in the link step: `libfoo` was not found. The runner image was "
                            "updated yesterday and no longer ships it."),
             MessageSender::agent},
            {QStringLiteral("Pin the previous image for now."), MessageSender::user},
            {QStringLiteral("Done — the pipeline now uses the previous image, and a rerun is green."),
             MessageSender::agent},
        };
        int minute = 0;
        for (const auto &[text, sender] : conversation) {
            // Own messages carry `delivered` and the agent's `sent`.
            const MessageStatus status = sender == MessageSender::user ? MessageStatus::delivered : MessageStatus::sent;
            room->messages()->insert(room->messages()->count(), chatMessage(text, sender, minute++, status));
        }
        session->selectRoom(QStringLiteral("!room"));
    }

private slots:
    void init()
    {
        // The raw pointer has to be taken before the move, which leaves `fake` empty; afterwards
        // `chat` owns the session and the tests steer it through `session`.
        auto fake = std::make_unique<FakeSessionApi>();
        session = fake.get();
        ChatViewModel::Options options;
        options.telemetry = &telemetry;
        chat = std::make_unique<ChatViewModel>(std::move(fake), std::move(options));
        engine = std::make_unique<QQmlEngine>();
        // Installed before open() loads any QML with this engine.
        NoNetworkAccessManagerFactory::install(*engine);
    }

    // The order matters: the QML objects go first, since they need their engine and are bound to
    // `chat`, then the engine, then the view model. Qt Test also runs this after a failed test.
    void cleanup()
    {
        root.reset();
        engine.reset();
        chat.reset();
        window = nullptr;
    }

    void withoutAnActiveRoomTheEmptyStateInvitesANewChat()
    {
        QVERIFY(open());
        QVERIFY(item(QStringLiteral("noSessionsPlaceholder")));
        // The workspace is not ready yet, so the placeholder appears without its button;
        // setWorkspaceReady(true) below is what brings the button in.
        QVERIFY(!item(QStringLiteral("newChatButton")));
        QVERIFY(!item(QStringLiteral("inputBar")));
        QVERIFY(!item(QStringLiteral("composerField")));
        // The focus asked for at first appearance reaches no hidden composer: keys type nothing.
        QTRY_VERIFY(controller()->inputFocused());
        typeText(window, QStringLiteral("x"));
        QCOMPARE(controller()->messageText(), QString());
        save(QStringLiteral("chat-no-active-room-workspace-not-ready.png"));

        session->setWorkspaceReady(true);
        QTRY_VERIFY(item(QStringLiteral("newChatButton")));
        QVERIFY(!item(QStringLiteral("inputBar")));
        save(QStringLiteral("chat-no-active-room.png"));

        QQuickItem *button = item(QStringLiteral("newChatButton"));
        // mouseClick() takes window coordinates, so the button's centre is mapped from the item to
        // the scene first.
        QTest::mouseClick(window, Qt::LeftButton, {},
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        // filter() keeps entries containing the name, so the comparison also proves that one click
        // made exactly one request.
        QTRY_COMPARE(session->calls.filter(QStringLiteral("requestNewSession")), QStringList{"requestNewSession nil"});
    }

    void aRoomShowsItsMessagesAndTheComposer()
    {
        openRoomWithMessages();
        QVERIFY(open());
        QVERIFY(item(QStringLiteral("messageList")));
        QVERIFY(item(QStringLiteral("inputBar")));
        QVERIFY(item(QStringLiteral("micButton")));
        QVERIFY(item(QStringLiteral("composerPlaceholder")));
        QVERIFY(!item(QStringLiteral("noSessionsPlaceholder")));
        // Not merely hidden: the placeholder is built only while no room is active.
        QVERIFY(!findItem(window->contentItem(), QStringLiteral("noSessionsPlaceholder")));
        QVERIFY(!item(QStringLiteral("errorLine")));
        // The composer takes the keyboard focus without a click.
        QTRY_VERIFY(controller()->inputFocused());
        save(QStringLiteral("chat-room-with-composer.png"));

        typeText(window, QStringLiteral("Looks good, thanks"));
        // The send button and the vanished placeholder both follow from the typed text; nothing
        // has been sent at this point.
        QTRY_VERIFY(item(QStringLiteral("sendButton")));
        QVERIFY(!item(QStringLiteral("composerPlaceholder")));
        save(QStringLiteral("chat-room-composer-typed.png"));
    }

    void theKeyboardSendsBreaksLinesAndRecalls()
    {
        openRoomWithMessages();
        QVERIFY(open());
        QTRY_VERIFY(controller()->inputFocused());

        typeText(window, QStringLiteral("  first"));
        QTest::keyClick(window, Qt::Key_Return, Qt::ShiftModifier);
        typeText(window, QStringLiteral("line"));
        QTest::keyClick(window, Qt::Key_Return, Qt::AltModifier);
        // Shift-Return and Alt-Return each add a break to the text, and the leading spaces are
        // still there: trimming happens on sending, not while typing.
        QCOMPARE(controller()->messageText(), QStringLiteral("  first\nline\n"));
        QVERIFY(sentTexts().isEmpty());

        QTest::keyClick(window, Qt::Key_Return);
        // The two leading spaces and the final break are trimmed, while the break between the
        // words stays.
        QCOMPARE(sentTexts(), QStringList{"first\nline"});
        QCOMPARE(controller()->messageText(), QString());
        auto *area = item(QStringLiteral("composerTextArea"));
        QCOMPARE(area->property("text").toString(), QString());

        typeText(window, QStringLiteral("   "));
        QTest::keyClick(window, Qt::Key_Enter, Qt::KeypadModifier);
        // Still the one earlier message: a text of three spaces is not sent, and the composer
        // keeps it.
        QCOMPARE(sentTexts().size(), 1);
        QCOMPARE(area->property("text").toString(), QStringLiteral("   "));

        // Up on the first line recalls, the newest own text first.
        area->setProperty("text", QString());
        QTest::keyClick(window, Qt::Key_Up);
        QCOMPARE(area->property("text").toString(), QStringLiteral("first\nline"));
        // The caret lands at the end of the recalled text: 5 characters, the line break and 4 more
        // make 10.
        QCOMPARE(area->property("cursorPosition").toInt(), 10);
        // The caret is on the last line: Up moves it, Down goes on in the history.
        QTest::keyClick(window, Qt::Key_Up);
        QCOMPARE(area->property("text").toString(), QStringLiteral("first\nline"));
        // The Up before this moved the caret to the first line, so this Down only brings it back
        // to the last one. The second Down steps past the newest entry and empties the composer.
        QTest::keyClick(window, Qt::Key_Down);
        QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(area->property("text").toString(), QString());
    }

    void theFieldGrowsTo210ThenScrolls()
    {
        openRoomWithMessages();
        QVERIFY(open());
        QTRY_VERIFY(controller()->inputFocused());
        QQuickItem *field = item(QStringLiteral("composerField"));
        const double oneLine = field->height();
        QCOMPARE(oneLine, ComposerController::composerMinHeight());

        typeText(window, QStringLiteral("one"));
        QTest::keyClick(window, Qt::Key_Return, Qt::ShiftModifier);
        typeText(window, QStringLiteral("two"));
        QTRY_VERIFY(field->height() > oneLine);
        QVERIFY(field->height() < 210);
        QVERIFY(!composer()->showsScroller());

        for (int line = 3; line <= 20; ++line) {
            QTest::keyClick(window, Qt::Key_Return, Qt::ShiftModifier);
            typeText(window, QString::number(line));
        }
        QTRY_COMPARE(field->height(), 210.0);
        QVERIFY(composer()->showsScroller());
        QQuickItem *area = item(QStringLiteral("composerTextArea"));
        // Shows that the text alone, with 20 added around it, asks for more than 210, so the
        // height reached above is a cap and not simply the text's own size.
        QVERIFY(area->property("contentHeight").toDouble() + 20 > 210);
        save(QStringLiteral("chat-composer-at-maximum.png"));

        // Sent: back to one line.
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE(field->height(), oneLine);
        QVERIFY(!composer()->showsScroller());
    }

    void theErrorLineAndTheBannerShowWhenAsked()
    {
        openRoomWithMessages();
        QVERIFY(open());
        QVERIFY(!item(QStringLiteral("testBanner")));
        root->setProperty("bannerShown", true);
        QTRY_VERIFY(item(QStringLiteral("testBanner")));
        // The error line is driven by the controller, the banner by the window that supplies it,
        // so the two can come and go separately.
        controller()->setBannerErrorMessage(QStringLiteral("Microphone access is required to record voice messages."));
        QTRY_VERIFY(item(QStringLiteral("errorLine")));
        save(QStringLiteral("chat-banner-and-error-line.png"));
        root->setProperty("bannerShown", false);
        QTRY_VERIFY(!item(QStringLiteral("testBanner")));
    }

    // The two trailing buttons cross-fade: neither leaves at once.
    void theMicrophoneAndSendButtonsFade()
    {
        openRoomWithMessages();
        QVERIFY(open());
        QTRY_VERIFY(controller()->inputFocused());
        // The pointer is kept because item() returns null once the button is hidden, and the
        // checks below follow it through the fade.
        QQuickItem *mic = item(QStringLiteral("micButton"));
        QVERIFY(mic);
        typeText(window, QStringLiteral("x"));
        // No frame has been drawn since the key: the microphone is still there, fading.
        QVERIFY(mic->isVisible());
        QTRY_VERIFY(!mic->isVisible());
        QVERIFY(!mic->isEnabled());
        QVERIFY(item(QStringLiteral("sendButton")));

        QTest::keyClick(window, Qt::Key_Backspace);
        // Backspace has emptied the text, yet the button is still found here because its fade has
        // only begun.
        QQuickItem *send = item(QStringLiteral("sendButton"));
        QVERIFY(send);
        QTRY_VERIFY(!send->isVisible());
        QTRY_COMPARE(mic->opacity(), 1.0);
        QVERIFY(mic->isEnabled());
    }

    // The newest row stays in sight when something below the list takes room: the error line,
    // a composer growing with its text.
    void aPinnedListKeepsTheNewestRowInSight()
    {
        RoomViewModel *room = chat->roomViewModel(QStringLiteral("!room"));
        for (int i = 0; i < 40; ++i)
            room->messages()->insert(room->messages()->count(),
                                     chatMessage(QStringLiteral("message %1").arg(i),
                                                 i % 2 ? MessageSender::agent : MessageSender::user, i));
        session->selectRoom(QStringLiteral("!room"));
        QVERIFY(open());
        QTRY_VERIFY(controller()->inputFocused());
        auto *list = qobject_cast<QQuickItem *>(item(QStringLiteral("messageList")));
        QVERIFY(list);
        // A row without a built item counts as out of sight. Otherwise its rectangle is mapped
        // into the list and must lie inside it, with half a pixel of slack for rounding: in a list
        // 400 high, a bottom edge at 400.4 passes and one at 401 does not.
        const auto newestInSight = [&] {
            QQuickItem *newest = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, newest), Q_ARG(int, 39));
            if (!newest)
                return false;
            const QRectF shown = newest->mapRectToItem(list, QRectF(0, 0, newest->width(), newest->height()));
            return shown.top() >= 0 && shown.bottom() <= list->height() + 0.5;
        };
        QTRY_VERIFY(newestInSight());
        // Every frame drawn from here on shows the newest row, not only the one the list settles on.
        QStringList hidden;
        // afterAnimating fires for each frame before it is rendered, so a row that slips out for a
        // single frame is caught. The list's height is noted to show at which size it happened.
        const QMetaObject::Connection frames = connect(window, &QQuickWindow::afterAnimating, this, [&] {
            if (!newestInSight())
                hidden << QStringLiteral("list %1 high").arg(list->height());
        });

        controller()->setBannerErrorMessage(QStringLiteral("Recording failed. Try again."));
        QTRY_VERIFY(item(QStringLiteral("errorLine")));
        // Lets further frames pass, so the layout change caused by the error line is observed to
        // its end.
        QTest::qWait(200);
        for (int line = 0; line < 8; ++line) {
            typeText(window, QStringLiteral("line"));
            QTest::keyClick(window, Qt::Key_Return, Qt::ShiftModifier);
        }
        // Makes sure the composer really grew; otherwise the list would never have been squeezed
        // and the check would prove nothing.
        QTRY_VERIFY(item(QStringLiteral("composerField"))->height() > 100);
        QTest::qWait(200);
        disconnect(frames);
        QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(QLatin1String(", "))));
        QVERIFY(newestInSight());
        save(QStringLiteral("chat-pinned-with-error-and-tall-composer.png"));
    }

    void switchingRoomsBuildsAFreshList()
    {
        openRoomWithMessages();
        chat->roomViewModel(QStringLiteral("!other"))
            ->messages()
            ->insert(0, chatMessage(QStringLiteral("elsewhere"), MessageSender::agent, 0));
        QVERIFY(open());
        // A QPointer turns null when its object is deleted, which is how the wait below knows that
        // the old list was destroyed and not refilled.
        QPointer<QQuickItem> first = item(QStringLiteral("messageList"));
        QVERIFY(first);
        controller()->setMessageText(QStringLiteral("draft"));
        session->selectRoom(QStringLiteral("!other"));
        QTRY_VERIFY(!first);
        QQuickItem *list = item(QStringLiteral("messageList"));
        QVERIFY(list);
        // One row is the other room's single message; the first room has four.
        QCOMPARE(list->property("count").toInt(), 1);
        // The draft belongs to the pane and not to the room, so it survives the switch.
        QCOMPARE(item(QStringLiteral("composerTextArea"))->property("text").toString(), QStringLiteral("draft"));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the moc output has to be included after it.
QTEST_MAIN(TestChatView)
#include "tst_chatview.moc"
