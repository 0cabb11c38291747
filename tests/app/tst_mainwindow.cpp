#include "app/MainWindowController.h"
#include "app/SessionsShell.h"
#include "app/SessionsSidebarController.h"
#include "chat/ModalPresence.h"
#include "chat/ModalScope.h"

#include "ShellRig.h"
#include "TestHome.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

const QString roomA = QStringLiteral("!a:t");
const QString roomB = QStringLiteral("!b:t");
const QString roomC = QStringLiteral("!c:t");

} // namespace

// The main window's controllers without a window: the stored sidebar width and its drag, the
// sidebar and settings flags, the command error, the menu commands and "session_created".
class TestMainWindow : public QObject
{
    Q_OBJECT

    TestHome home;
    // Declared before the window so that it is destroyed after it: the window controller is handed
    // a raw pointer to this rig's shell.
    std::unique_ptr<ShellRig> rig;
    std::unique_ptr<MainWindowController> window;

    // A window view as QML makes it: the shell set, then on screen.
    void openWindow()
    {
        // A second call in one test replaces the controller but keeps the rig, which is how tests
        // tell state held per view from state held by the shell.
        window = std::make_unique<MainWindowController>();
        window->setShell(rig->shell.get());
        window->appear();
    }

    // Properties of each "session_created" event since the rig was built, oldest first. The list
    // grows within a test, so later checks compare against an earlier size or look at the last
    // entry.
    QList<QVariantMap> created() const
    {
        QList<QVariantMap> found;
        for (const RecordingAnalytics::Event &event : rig->analytics->named(QStringLiteral("session_created")))
            found.append(event.properties);
        return found;
    }

private slots:
    // Qt Test runs this before each test and each data row. The stored width has to go before the
    // rig is built, or its shell could start from the width an earlier drag left behind.
    void init()
    {
        UserDefaults::standard().remove(SessionsShell::sidebarWidthKey);
        rig = std::make_unique<ShellRig>();
    }
    void cleanup()
    {
        window.reset();
        rig.reset();
    }

    void theSidebarIs260WideWithNothingStored()
    {
        QCOMPARE(rig->shell->sidebarWidth(), 260.0);
    }

    // Each row lists the successive translations of one drag from a width of 260. In the last row
    // 150 gives 410 and -20 then gives 240; adding the steps up would end at 390. In the first,
    // -110 asks for 150 and is held at 200.
    void drags_data()
    {
        QTest::addColumn<QList<double>>("changes");
        QTest::addColumn<double>("width");
        QTest::newRow("to 150 stops at 200") << QList<double>{-30, -110} << 200.0;
        QTest::newRow("to 600 stops at 460") << QList<double>{100, 340} << 460.0;
        QTest::newRow("follows the pointer") << QList<double>{10, 40.5} << 300.5;
        QTest::newRow("back past the start") << QList<double>{150, -20} << 240.0;
    }

    // Each change is measured from where the drag began and written at once.
    void drags()
    {
        QFETCH(QList<double>, changes);
        QFETCH(double, width);
        openWindow();
        QSignalSpy resizing(window.get(), &MainWindowController::resizingSidebarChanged);
        for (double translation : changes)
            window->dragSidebar(translation);
        QVERIFY(window->resizingSidebar());
        QCOMPARE(rig->shell->sidebarWidth(), width);
        QCOMPARE(UserDefaults::standard().value(SessionsShell::sidebarWidthKey).toDouble(), width);
        window->endSidebarDrag();
        QVERIFY(!window->resizingSidebar());
        // One signal for the start of the drag and one for its end; the second movement within the
        // same drag adds none.
        QCOMPARE(resizing.size(), 2);
    }

    // The first drag asks for 60 and is held at 200. The next one starts from that held width, so
    // 30 more gives 230; the overshoot is not remembered.
    void aSecondDragStartsFromTheWidthTheFirstLeft()
    {
        openWindow();
        window->dragSidebar(-200);
        window->endSidebarDrag();
        QCOMPARE(rig->shell->sidebarWidth(), 200.0);
        window->dragSidebar(30);
        QCOMPARE(rig->shell->sidebarWidth(), 230.0);
    }

    void theWidthSurvivesARestart()
    {
        openWindow();
        window->dragSidebar(40);
        window->endSidebarDrag();
        // The window goes before the shell it points to. The new shell then reads through a second
        // UserDefaults on the same file, so 300 can only come from what was written there.
        window.reset();
        rig->shell.reset();

        UserDefaults reopened(UserDefaults::standard().filePath());
        rig->shell = rig->makeShell(reopened);
        QCOMPARE(rig->shell->sidebarWidth(), 300.0);
    }

    void aWidthStoredElsewhereIsClampedOnlyByADrag()
    {
        // The rig's shell was built before this value was stored, so another is made to read it.
        // It shows 500 as stored; the drag then asks for 490, which is over the limit and becomes
        // 460.
        UserDefaults::standard().setValue(SessionsShell::sidebarWidthKey, 500.0);
        rig->shell = rig->makeShell(UserDefaults::standard());
        QCOMPARE(rig->shell->sidebarWidth(), 500.0);
        openWindow();
        window->dragSidebar(-10);
        QCOMPARE(rig->shell->sidebarWidth(), 460.0);
    }

    // Converting this text to a number would yield 0, so the check shows that unreadable text is
    // treated like a missing value and not as a width of zero.
    void aStoredTextThatIsNoNumberReadsAs260()
    {
        UserDefaults::standard().setValue(SessionsShell::sidebarWidthKey, QStringLiteral("wide"));
        rig->shell = rig->makeShell(UserDefaults::standard());
        QCOMPARE(rig->shell->sidebarWidth(), 260.0);
    }

    void eachViewStartsWithTheSidebarShownAndTheSettingsHidden()
    {
        openWindow();
        QVERIFY(window->showSidebar());
        QVERIFY(!window->showSettings());
        window->toggleSidebar();
        window->setShowSettings(true);
        QVERIFY(!window->showSidebar());
        openWindow();
        QVERIFY(window->showSidebar());
        QVERIFY(!window->showSettings());
    }

    // The room is made active before the window exists, so the first check covers the copy made on
    // appearing, and the later switch to the other room covers following the session's changes.
    void comingOnScreenMirrorsTheActiveRoom()
    {
        rig->session->setRooms({roomA, roomB});
        rig->session->setActiveRoom(roomB);
        openWindow();
        QCOMPARE(rig->chat->activeRoomId(), roomB);
        // Without a store context there is nothing to connect with yet.
        QVERIFY(!rig->session->calls.contains(QStringLiteral("connectGateway")));
        rig->session->setActiveRoom(roomA);
        QCOMPARE(rig->chat->activeRoomId(), roomA);
    }

    // The shell passes the clearing on to the session, which is why the call is recorded there.
    // The two change signals are one for the text arriving and one for it going.
    void theCommandErrorFollowsTheSession()
    {
        QSignalSpy changes(rig->shell.get(), &SessionsShell::commandErrorChanged);
        QVERIFY(!rig->shell->hasCommandError());
        rig->shellSession.setCommandError(QStringLiteral("Still setting up the secure channel — one moment."));
        QVERIFY(rig->shell->hasCommandError());
        QCOMPARE(rig->shell->commandErrorText(), QStringLiteral("Still setting up the secure channel — one moment."));
        rig->shell->clearCommandError();
        QVERIFY(!rig->shell->hasCommandError());
        QCOMPARE(rig->shellSession.calls, QStringList{"clearCommandError"});
        QCOMPARE(changes.size(), 2);
    }

    void menuCommands_data()
    {
        QTest::addColumn<bool>("chatShown");
        QTest::addColumn<bool>("modalUp");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("active");
        QTest::addColumn<bool>("taken");
        // Rename Session… opens the sidebar's field on the session that was active.
        QTest::addColumn<bool>("renames");
        // Cycling backwards from the first of three rooms wraps to the third, hence the selection
        // of roomC. Renaming leaves no entry in the expected calls; it shows only in the sidebar.
        QTest::newRow("on the chat screen")
            << true << false << QStringList{"requestNewSession nil", "selectRoom " + roomC} << roomC << true << true;
        QTest::newRow("on another screen") << false << false << QStringList() << roomA << false << false;
        QTest::newRow("on the chat screen under a modal sheet")
            << true << true << QStringList() << roomA << false << false;
    }

    void menuCommands()
    {
        QFETCH(bool, chatShown);
        QFETCH(bool, modalUp);
        QFETCH(QStringList, calls);
        QFETCH(QString, active);
        QFETCH(bool, taken);
        QFETCH(bool, renames);
        SessionsSidebarController sidebar;
        // The sidebar is attached before the commands run, since the rename is observed through
        // it.
        sidebar.setShell(rig->shell.get());
        rig->session->setRooms({roomA, roomB, roomC});
        rig->session->setActiveRoom(roomA);
        rig->chat->setActiveRoom(roomA);
        rig->chatShown = chatShown;
        // The count of open modals is shared by the whole process. This scope ends with the test,
        // so a modal left up here does not block commands in later ones.
        ModalScope modal;
        modal.setActive(modalUp);
        QCOMPARE(ModalPresence::shared().anyOpen(), modalUp);

        // The rename comes before the cycling, so its target stays roomA even though roomC is
        // active by the time it is checked.
        rig->shell->newSession();
        rig->shell->renameActiveSession();
        QCOMPARE(rig->shell->cycleSession(false), taken);
        QCOMPARE(*rig->shellSession.journal, calls);
        QCOMPARE(rig->chat->activeRoomId(), active);
        QCOMPARE(sidebar.renaming(), renames);
        if (renames)
            QCOMPARE(sidebar.renameTargetId(), roomA);
    }

    // Every modal counts while it is up; one destroyed while up stops counting.
    void modalsCountUntilTheLastGoes()
    {
        // The signal marks only the change between none and some: the second modal opening and the
        // first one closing add nothing, which leaves two.
        QSignalSpy changes(&ModalPresence::shared(), &ModalPresence::anyOpenChanged);
        {
            ModalScope question;
            ModalScope alert;
            question.setActive(true);
            alert.setActive(true);
            question.setActive(false);
            QVERIFY(ModalPresence::shared().anyOpen());
        }
        QVERIFY(!ModalPresence::shared().anyOpen());
        QCOMPARE(changes.size(), 2);
    }

    void cyclingWrapsBothWays_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QString>("to");
        QTest::newRow("previous from the first") << roomA << false << roomC;
        QTest::newRow("next from the last") << roomC << true << roomA;
        QTest::newRow("next") << roomA << true << roomB;
    }

    void cyclingWrapsBothWays()
    {
        QFETCH(QString, from);
        QFETCH(bool, forward);
        QFETCH(QString, to);
        rig->session->setRooms({roomA, roomB, roomC});
        rig->session->setActiveRoom(from);
        rig->chat->setActiveRoom(from);
        QVERIFY(rig->shell->cycleSession(forward));
        QCOMPARE(rig->chat->activeRoomId(), to);
    }

    // The command counts as handled, returning true, although there is no other room to go to and
    // no call reaches the session.
    void aSingleSessionStillTakesTheCommand()
    {
        rig->session->setRooms({roomA});
        rig->chat->setActiveRoom(roomA);
        QVERIFY(rig->shell->cycleSession(true));
        QVERIFY(rig->session->calls.isEmpty());
    }

    void sessionsPresentWhenArmingAreNotCreated_data()
    {
        QTest::addColumn<bool>("readyBeforeTheView");
        QTest::newRow("ready when the view comes") << true;
        QTest::newRow("ready afterwards") << false;
    }

    // Arming takes the rooms present at that moment as already known. If ready first, only roomA
    // is known and roomB's arrival counts as one creation; if ready later, roomB is already in the
    // list and counts as none. Either way roomC then adds exactly one, with a session count of 3.
    void sessionsPresentWhenArmingAreNotCreated()
    {
        QFETCH(bool, readyBeforeTheView);
        rig->session->setRooms({roomA});
        if (readyBeforeTheView)
            rig->session->setWorkspaceReady(true);
        openWindow();
        QCOMPARE(window->armedForNewSessions(), readyBeforeTheView);
        rig->session->setRooms({roomA, roomB});
        if (!readyBeforeTheView) {
            rig->session->setWorkspaceReady(true);
            QVERIFY(window->armedForNewSessions());
        }
        const int before = int(created().size());
        QCOMPARE(before, readyBeforeTheView ? 1 : 0);

        rig->session->setRooms({roomA, roomB, roomC});
        QCOMPARE(created().size(), before + 1);
        QCOMPARE(created().last().value("source"), QVariant("plugin"));
        QCOMPARE(created().last().value("session_count"), QVariant(3));
    }

    // Both rooms arrive in one update and are reported in list order. The first uses up the
    // pending request and is credited to the user, so the second falls back to "plugin".
    void theUsersRequestCountsForTheFirstNewRoomOnly()
    {
        rig->session->setWorkspaceReady(true);
        openWindow();
        rig->shellSession.pendingUserSessionCreate = true;
        rig->session->setRooms({roomA, roomB});
        QCOMPARE(created().size(), 2);
        QCOMPARE(created().at(0).value("source"), QVariant("user"));
        QCOMPARE(created().at(1).value("source"), QVariant("plugin"));
        QCOMPARE(created().at(1).value("session_count"), QVariant(2));
        QVERIFY(!rig->shellSession.pendingUserSessionCreate);
    }

    // The known rooms follow the latest list, not every room ever seen: roomB's removal is silent
    // but forgets it, so its return counts as new.
    void aRoomThatComesBackIsCreatedAgain()
    {
        rig->session->setWorkspaceReady(true);
        rig->session->setRooms({roomA, roomB});
        openWindow();
        rig->session->setRooms({roomA});
        QVERIFY(created().isEmpty());
        rig->session->setRooms({roomA, roomB});
        QCOMPARE(created().size(), 1);
    }

    void aNewViewStartsUnarmed()
    {
        openWindow();
        rig->session->setWorkspaceReady(true);
        QVERIFY(window->armedForNewSessions());
        // Readiness is withdrawn before the second view opens, because a view that appears while
        // the workspace is ready arms at once.
        rig->session->setWorkspaceReady(false);
        openWindow();
        QVERIFY(!window->armedForNewSessions());
        rig->session->setRooms({roomA});
        QVERIFY(created().isEmpty());
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
