/*
 * Calls the sidebar's controller as a view would and compares what then arrives at a scripted
 * session. The rig keeps two lists of calls as text: selecting and starting chats land in the
 * session's list, while renames, pins, mutes and deletes land in the shell session's. Requests can
 * also come the other way, from the shell to the sidebar, for renaming the active session. The
 * calls take effect at once except for the push rule of a mute, which is written from the event
 * loop and has to be waited for. Row titles, badges and widths are plain functions, checked by
 * tables.
 */
#include "app/SessionRowText.h"
#include "app/SessionsSidebarController.h"

#include "ShellRig.h"
#include "TestHome.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

const QString roomA = QStringLiteral("!a:t");
const QString roomB = QStringLiteral("!b:t");

} // namespace

// The sessions sidebar's decisions without a window: what a row shows, selection, the rename
// field, pins, mutes and deletes, and pointer tracking, over a scripted session.
class TestSessionsSidebar : public QObject
{
    Q_OBJECT

    TestHome home;
    std::unique_ptr<ShellRig> rig;
    // Points to the shell inside the rig, so it must be destroyed before the rig.
    std::unique_ptr<SessionsSidebarController> sidebar;

    // Kept apart from init because one test drops its sidebar and makes a second one on the same
    // shell.
    void makeSidebar()
    {
        sidebar = std::make_unique<SessionsSidebarController>();
        sidebar->setShell(rig->shell.get());
    }

private slots:
    void init()
    {
        rig = std::make_unique<ShellRig>();
        makeSidebar();
    }
    void cleanup()
    {
        sidebar.reset();
        rig.reset();
    }

    void badge_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("wide");
        QTest::newRow("0") << qint64(0) << QString() << false;
        QTest::newRow("1") << qint64(1) << "1" << false;
        QTest::newRow("9") << qint64(9) << "9" << false;
        QTest::newRow("10") << qint64(10) << "10" << true;
        QTest::newRow("99") << qint64(99) << "99" << true;
        // From 100 on the text is capped at "99+"; 99 is the last count shown as it is.
        QTest::newRow("100") << qint64(100) << "99+" << true;
        QTest::newRow("250") << qint64(250) << "99+" << true;
        // A count below zero shows no badge, just as zero does.
        QTest::newRow("negative") << qint64(-3) << QString() << false;
    }

    void badge()
    {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QFETCH(bool, wide);
        QCOMPARE(SessionRowText::badgeText(count), text);
        // The width matters only when there is a text, so the answer for an empty badge is masked
        // out here.
        QCOMPARE(SessionRowText::badgeIsWide(count) && !text.isEmpty(), wide);
    }

    void title_data()
    {
        // 20 x, then MID, then 20 x, 43 characters in all. A title shortened in the middle would
        // lose the MID.
        const QString longLocal = QString(43, QLatin1Char('x')).replace(20, 3, QStringLiteral("MID"));
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        // When the name is just the room id, the leading "!" and the server part are dropped, so
        // "!abc:server.tld" gives "abc".
        QTest::newRow("named as its id") << "!abc:server.tld" << "!abc:server.tld" << "abc";
        QTest::newRow("a lone exclamation mark") << "!" << "!" << "!";
        QTest::newRow("a name of its own") << "!abc:server.tld" << "Deploy notes" << "Deploy notes";
        QTest::newRow("an id without server part") << "!" + longLocal << "!" + longLocal << longLocal;
        // Without the "!" this is ":abc::d"; the first part between colons that is not empty is
        // "abc".
        QTest::newRow("empty parts left out") << "!:abc::d" << "!:abc::d" << "abc";
        // No part is left after splitting, so the whole id is shown rather than an empty row.
        QTest::newRow("only colons") << "!::" << "!::" << "!::";
        QTest::newRow("only one ! dropped") << "!!x:s" << "!!x:s" << "!x";
        // Passed through unchanged, neither escaped nor stripped, so whoever draws the title has
        // to treat it as plain text.
        QTest::newRow("markup stays text") << "!a:t" << "<b>bold</b>" << "<b>bold</b>";
    }

    void title()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(QString, title);
        QCOMPARE(SessionRowText::title(id, name), title);
    }

    void trailingReserve_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<int>("width");
        // 36 with no mark and 18 more for each one: 36 + 18 = 54 for a pin or a mute, 72 for both.
        QTest::newRow("neither") << false << false << 36;
        QTest::newRow("pinned") << true << false << 54;
        QTest::newRow("muted") << false << true << 54;
        QTest::newRow("both") << true << true << 72;
    }

    void trailingReserve()
    {
        QFETCH(bool, pinned);
        QFETCH(bool, muted);
        QFETCH(int, width);
        QCOMPARE(SessionRowText::trailingReserve(pinned, muted), width);
    }

    void aClickSwitchesAlsoToTheActiveSession()
    {
        rig->session->setRooms({roomA, roomB});
        sidebar->select(roomB);
        // The room is already active, but the second click is passed on and recorded just like the
        // first.
        sidebar->select(roomB);
        QCOMPARE(rig->session->calls, (QStringList{"selectRoom " + roomB, "selectRoom " + roomB}));
        QCOMPARE(rig->eventNames(), (QStringList{"session_switched", "session_switched"}));
        QCOMPARE(rig->chat->activeRoomId(), roomB);
    }

    void newChatAsksTheSession()
    {
        sidebar->newChat();
        QCOMPARE(rig->session->calls, QStringList{"requestNewSession nil"});
    }

    void rename_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("two blanks") << "  " << QStringList();
        QTest::newRow("empty") << "" << QStringList();
        // A tab, a no-break space and an em space: blank is more than the ordinary space.
        QTest::newRow("tabs and other space separators") << QString::fromUtf8("\t\u00a0\u2003") << QStringList();
        QTest::newRow("blanks around a name, kept") << " x " << QStringList{"renameSession " + roomA + "| x "};
        // A line break alone is sent as a name, so blank does not cover everything that trimming
        // would remove.
        QTest::newRow("a line break is not blank") << "\n" << QStringList{"renameSession " + roomA + "|\n"};
    }

    void rename()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, calls);
        // Expects two changes, one when the field opens and one when it closes, also when a blank
        // name sends nothing.
        QSignalSpy target(sidebar.get(), &SessionsSidebarController::renameTargetChanged);
        sidebar->beginRename(roomA, QStringLiteral("Old name"));
        QVERIFY(sidebar->renaming());
        QCOMPARE(sidebar->renameTargetId(), roomA);
        QCOMPARE(sidebar->renameText(), QStringLiteral("Old name"));

        sidebar->setRenameText(typed);
        sidebar->confirmRename();
        QCOMPARE(rig->shellSession.calls, calls);
        QVERIFY(!sidebar->renaming());
        QCOMPARE(target.size(), 2);
    }

    void cancelSendsNothing()
    {
        sidebar->beginRename(roomA, QStringLiteral("Old"));
        sidebar->setRenameText(QStringLiteral("New"));
        sidebar->cancelRename();
        // Cancelling has dropped the target, so a late confirm finds nothing to rename.
        sidebar->confirmRename();
        QVERIFY(!sidebar->renaming());
        QVERIFY(rig->shellSession.calls.isEmpty());
    }

    void renameOnRequest_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("active");
        QTest::addColumn<bool>("opens");
        QTest::newRow("active and listed") << QStringList{roomA, roomB} << roomB << true;
        QTest::newRow("no active session") << QStringList{roomA, roomB} << QString() << false;
        // The name for the field comes from the room list, so an active room missing from it opens
        // nothing.
        QTest::newRow("active but not listed") << QStringList{roomA} << roomB << false;
    }

    void renameOnRequest()
    {
        QFETCH(QStringList, listed);
        QFETCH(QString, active);
        QFETCH(bool, opens);
        QList<RoomSummary> rooms;
        // The names differ from the ids, so the check on the field's text tells the two apart.
        for (const QString &id : listed)
            rooms.append(ShellRig::room(id, "Name of " + id));
        rig->session->setRoomSummaries(rooms);
        // An empty string in the table stands for no active session.
        rig->session->setActiveRoom(active.isEmpty() ? std::nullopt : std::optional(active));

        rig->shell->renameActiveSession();
        QCOMPARE(sidebar->renaming(), opens);
        if (opens) {
            QCOMPARE(sidebar->renameTargetId(), active);
            QCOMPARE(sidebar->renameText(), "Name of " + active);
        }
    }

    void aRequestWhileNoSidebarExistsIsNotActedOnLater()
    {
        rig->session->setRoomSummaries({ShellRig::room(roomA)});
        rig->session->setActiveRoom(roomA);
        sidebar.reset();
        // Nobody is there to hear the request, and it must not be kept for a later sidebar.
        rig->shell->renameActiveSession();
        makeSidebar();
        QVERIFY(!sidebar->renaming());
        // Shows that the new sidebar is connected after all, so the closed field above is not just
        // a missing link.
        rig->shell->renameActiveSession();
        QVERIFY(sidebar->renaming());
    }

    void pinsAndDeletesGoToTheSession()
    {
        sidebar->setPinned(roomA, true);
        sidebar->setPinned(roomB, false);
        sidebar->deleteSession(roomA);
        QCOMPARE(rig->shellSession.calls,
                 (QStringList{"setPinned " + roomA + " true", "setPinned " + roomB + " false", "deleteSession " + roomA}));
    }

    void muting_data()
    {
        QTest::addColumn<bool>("mute");
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QString>("pushRule");
        QTest::newRow("mute") << true << QStringList{"setMuted " + roomA + " true"} << "muteRoom " + roomA;
        QTest::newRow("unmute") << false << QStringList{"setMuted " + roomA + " false"} << "unmuteRoom " + roomA;
    }

    // The mark changes at once; the push rule is written afterwards, in a task of its own.
    void muting()
    {
        QFETCH(bool, mute);
        QFETCH(QStringList, first);
        QFETCH(QString, pushRule);
        sidebar->setMuted(roomA, mute);
        // Read before the event loop runs, so only the change of the mark may be there yet.
        QCOMPARE(rig->shellSession.calls, first);
        QTRY_COMPARE(rig->shellSession.calls, first + QStringList{pushRule});
    }

    void thePushRuleIsWrittenAlsoWhenTheSidebarGoes()
    {
        // The push rule is held at the gate and fails once it opens, so there is still work to do
        // after the sidebar is gone.
        rig->shellSession.pushRuleGate = std::make_shared<Gate>();
        rig->shellSession.pushRuleFails = true;
        sidebar->setMuted(roomA, true);
        // The two calls are the mark and the started push rule; the sidebar must not go before the
        // task is under way.
        QTRY_COMPARE(rig->shellSession.calls.size(), 2);
        sidebar.reset();
        rig->shellSession.pushRuleGate->open();
        // The failure takes the mark back although the sidebar no longer exists, so the task must
        // not depend on it.
        QTRY_COMPARE(rig->shellSession.calls.last(), "setMuted " + roomA + " false");
    }

    void hover()
    {
        QSignalSpy changes(sidebar.get(), &SessionsSidebarController::hoveredRoomIdChanged);
        sidebar->pointerEntered(roomA);
        QCOMPARE(sidebar->hoveredRoomId(), roomA);
        // The next row's enter arrives before the first row's leave.
        sidebar->pointerEntered(roomB);
        // A leave counts only for the row that is hovered now; this late one must not clear the
        // second row.
        sidebar->pointerExited(roomA);
        QCOMPARE(sidebar->hoveredRoomId(), roomB);
        sidebar->pointerExited(roomB);
        QCOMPARE(sidebar->hoveredRoomId(), QString());
        // Three changes: to the first row, to the second, and to none. The ignored leave signals
        // nothing.
        QCOMPARE(changes.size(), 3);
    }
};

QTEST_MAIN(TestSessionsSidebar)
#include "tst_sessionssidebar.moc"
