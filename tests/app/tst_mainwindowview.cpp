#include "app/AppController.h"
#include "app/Kestrel9App.h"
#include "app/SessionsShell.h"
#include "app/SessionsSidebarController.h"
#include "chat/NoNetworkAccessManagerFactory.h"
#include "gateway/MatrixCredentialStore.h"
#include "platform/UserDefaults.h"
#include "session/SetupProgress.h"
#include "updates/MacUpdater.h"

#include "AppHarness.h"
#include "AppWindow.h"
#include "QmlFilesAsked.h"
#include "QmlObjects.h"
#include "TestHome.h"

#include <QJsonObject>
#include <QFontMetricsF>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRawFont>
#include <QtTest>

#include <functional>

namespace {

// The sessions are listed in the order pinned, muted, busy, longId, and the Ctrl+Tab expectations
// below depend on that order.
const QString pinned = QStringLiteral("!pinned:server.tld");
const QString muted = QStringLiteral("!muted:server.tld");
const QString busy = QStringLiteral("!busy:server.tld");
// 1 + 20 + 6 + 17 = 44 characters with no colon, so there is no server part to strip and the title
// is the 43 characters after the exclamation mark.
const QString longId = QStringLiteral("!") + QString(20, QLatin1Char('a')) + QStringLiteral("MIDDLE")
    + QString(17, QLatin1Char('z'));

// A stand-in for the chat's composer: a focused text area that writes down every key it is handed
// other than the modifiers themselves.
const QByteArray composerQml = R"(
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Kestrel9.App
Window {
    property var keys: []
    width: 400
    height: 200
    visible: true
    SessionKeyShortcuts { shell: SessionsShell }
    TextArea {
        objectName: "composer"
        anchors.fill: parent
        focus: true
        Keys.onPressed: (event) => {
            if (event.key !== Qt.Key_Control && event.key !== Qt.Key_Shift && event.key !== Qt.Key_Alt)
                keys.push(event.key)
            event.accepted = false
        }
    }
}
)";

// The application routed to the chat screen: credentials stored and the first setup done.
void prepareChatLaunch()
{
    // Must run before startApp: the tests that use it expect the chat screen as soon as the app is
    // built. cleanup takes back both the credentials and the flag, or the next test would start on
    // the chat too.
    saveCredentialsNow({QStringLiteral("token-1"), QStringLiteral("@person:example.test"), QStringLiteral("DEVICE1"),
                        QStringLiteral("ws://127.0.0.1:9/gateway")});
    UserDefaults::standard().setValue(SetupProgress::didCompleteFirstSetupKey, true);
}

} // namespace

// The main window as it draws offscreen: the sidebar's rows, the shell's overlays, the session
// keys in a focused text field and the menu shortcuts. Screenshots land beside the test program
// ("artefacts") for a person to look at; nothing compares pixels.
class TestMainWindowView : public QObject
{
    Q_OBJECT

    TestHome home;
    // Members are destroyed in reverse order, so the engine goes before the harness and before the
    // URL interceptor it may still point to. Keep the engine declared last.
    std::unique_ptr<AppHarness> h;
    QmlFilesAsked asked;
    std::unique_ptr<QQmlApplicationEngine> engine;

    // Relies on cleanup having emptied both pointers. Assigning a new harness while an old engine
    // still lived would destroy the app objects under that engine's QML.
    void startApp()
    {
        h = std::make_unique<AppHarness>(QString());
        h->app->registerWithQml();
        engine = std::make_unique<QQmlApplicationEngine>();
        NoNetworkAccessManagerFactory::install(*engine);
    }

    // Builds a window from QML text. Returns null if the text does not compile, if its root is not
    // a window, or if the window is not exposed within the default wait, so callers check the
    // result before using it.
    QQuickWindow *load(const QByteArray &qml)
    {
        QQmlComponent component(engine.get());
        // The URL names no real file; it is the base against which relative names in the text are
        // resolved, and the name that error messages show.
        component.setData(qml, QUrl(QStringLiteral("qrc:/test/View.qml")));
        QObject *root = component.create();
        if (!root) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        // A created root belongs to the caller. Giving it the engine as parent means
        // engine.reset() in cleanup deletes the window too.
        root->setParent(engine.get());
        auto *window = qobject_cast<QQuickWindow *>(root);
        return window && QTest::qWaitForWindowExposed(window) ? window : nullptr;
    }

    // One pinned, one muted, one with 120 unread and, unless left out, one named as its long id.
    void listThreeSessions(bool withLongId = true)
    {
        // The muted session has its own id as name, so its row has to derive a readable title, and
        // it carries three unread messages. The values after the name are the unread count, pinned
        // and muted.
        QList<RoomSummary> rooms{{pinned, QStringLiteral("Release checklist"), 0, true, false},
                                 {muted, muted, 3, false, true},
                                 {busy, QStringLiteral("Build farm"), 120, false, false}};
        if (withLongId)
            rooms.append({longId, longId, 0, false, false});
        h->session->setRoomSummaries(rooms);
        h->session->setActiveRoom(pinned);
        // Until the workspace is ready the new chat button stays hidden, as anEmptyListSaysSo
        // shows.
        h->session->setWorkspaceReady(true);
    }

    // Finds hidden items as well, so tests ask isVisible() separately and take null to mean that
    // the item is not in the window at all.
    QQuickItem *item(QQuickWindow *window, const QString &name) { return itemNamed(window->contentItem(), name); }

    // The visible item below `root` whose text is `text`, or null.
    static QQuickItem *shownWithText(QQuickItem *root, const QString &text)
    {
        // The match is exact and depth first, so looking for "Pin" does not stop at "Unpin". An
        // item without a text property yields an empty string and is passed over for the labels
        // sought here.
        if (root->isVisible() && root->property("text").toString() == text)
            return root;
        for (QQuickItem *child : root->childItems()) {
            if (!child->isVisible())
                continue;
            if (QQuickItem *found = shownWithText(child, text))
                return found;
        }
        return nullptr;
    }

    // Whether the popup named `name` is open.
    static bool alertOpen(QQuickWindow *window, const char *name)
    {
        // A popup is an object rather than an item in the visual tree, hence findChild instead of
        // itemNamed. One that has not been built yet counts as closed. "opened" turns true only
        // once the opening transition has ended, so callers wait for it with QTRY_VERIFY.
        const QObject *popup = window->findChild<QObject *>(QLatin1String(name));
        return popup && popup->property("opened").toBool();
    }

    // A failed QVERIFY in here marks the test as failed but returns only from this helper; the
    // calling test runs on.
    void save(QQuickWindow *window, const QString &name)
    {
        QTest::qWait(300); // animations settle, for the picture only
        QVERIFY(!saveArtefact(window->grabWindow(), name + QStringLiteral(".png")).isEmpty());
    }

private slots:
    // Runs before each data row too, so a width stored by the pill test does not reach the tests
    // that expect the default of 260.
    void init() { UserDefaults::standard().remove(SessionsShell::sidebarWidthKey); }
    void cleanup()
    {
        // The window's bindings refer to objects owned by the harness, so the engine and its
        // windows have to go first.
        engine.reset();
        h.reset();
        // Waits for the deletion to finish; otherwise the next test could still find the
        // credentials and open on the chat screen.
        awaitTask(MatrixCredentialStore::deleteCredentials());
        UserDefaults::standard().remove(SetupProgress::didCompleteFirstSetupKey);
    }

    void theSidebarListsTheSessions()
    {
        startApp();
        listThreeSessions();
        QQuickWindow *window = load(windowViewQml);
        QVERIFY(window);

        QQuickItem *column = item(window, QStringLiteral("sidebarColumn"));
        QVERIFY(column);
        QCOMPARE(column->width(), 260.0);
        QVERIFY(item(window, QStringLiteral("newChatButton"))->isVisible());
        // Rows may appear some time after the window is exposed, so wait for one before reading
        // any of them.
        QTRY_VERIFY(item(window, QStringLiteral("sessionRow:") + busy));

        QQuickItem *busyRow = item(window, QStringLiteral("sessionRow:") + busy);
        QCOMPARE(itemNamed(busyRow, QStringLiteral("unreadBadge"))->isVisible(), true);
        // 120 unread messages are shown as "99+"; the pinned session, with none, shows no badge at
        // all.
        QCOMPARE(itemNamed(busyRow, QStringLiteral("unreadBadge"))->property("label").toString(), QStringLiteral("99+"));
        QQuickItem *pinnedRow = item(window, QStringLiteral("sessionRow:") + pinned);
        QVERIFY(itemNamed(pinnedRow, QStringLiteral("pinnedMark"))->isVisible());
        QVERIFY(!itemNamed(pinnedRow, QStringLiteral("mutedMark"))->isVisible());
        QVERIFY(!itemNamed(pinnedRow, QStringLiteral("unreadBadge"))->isVisible());
        QQuickItem *mutedRow = item(window, QStringLiteral("sessionRow:") + muted);
        QVERIFY(itemNamed(mutedRow, QStringLiteral("mutedMark"))->isVisible());
        // "!muted:server.tld" loses its leading mark and its server part, which leaves "muted".
        QCOMPARE(itemNamed(mutedRow, QStringLiteral("sessionTitle"))->property("text").toString(), QStringLiteral("muted"));

        // The 43 characters of an id without server part, cut in the middle to fit the row.
        QQuickItem *longTitle = itemNamed(item(window, QStringLiteral("sessionRow:") + longId), QStringLiteral("sessionTitle"));
        QCOMPARE(longTitle->property("text").toString(), longId.mid(1));
        // Eliding changes only what is drawn while the text property keeps the whole string, so
        // "truncated" is what proves that the title was cut.
        QCOMPARE(longTitle->property("elide").toInt(), int(Qt::ElideMiddle));
        QVERIFY(longTitle->property("truncated").toBool());
        save(window, QStringLiteral("main-window-long-title"));
    }

    // Checks only that the rows appear and the picture is written. The long id is left out so that
    // the picture shows ordinary titles.
    void threeSessionsPicture()
    {
        startApp();
        listThreeSessions(false);
        QQuickWindow *window = load(windowViewQml);
        QVERIFY(window);
        QTRY_VERIFY(item(window, QStringLiteral("sessionRow:") + busy));
        save(window, QStringLiteral("main-window-sessions"));
    }

    // The update pill shows "Relaunch to update <version>" whole: on one line where the sidebar has
    // the room, on a second line at the sidebar's narrowest rather than cut.
    void thePillShowsTheWholeVersion_data()
    {
        QTest::addColumn<double>("sidebar");
        QTest::addColumn<QSize>("size");
        QTest::newRow("default-950x700") << 260.0 << QSize(950, 700);
        QTest::newRow("default-720x480") << 260.0 << QSize(720, 480);
        // The strict two-line check at the end of the test runs only if this width equals
        // SessionsShell::minimumSidebarWidth, so change the two together.
        QTest::newRow("narrowest-950x700") << 200.0 << QSize(950, 700);
    }

    void thePillShowsTheWholeVersion()
    {
        QFETCH(double, sidebar);
        QFETCH(QSize, size);
        // Stored before startApp so that the width is already there when the shell is built.
        UserDefaults::standard().setValue(SessionsShell::sidebarWidthKey, sidebar);
        startApp();
        listThreeSessions(false);
        h->updater.setStateForTesting(MacUpdaterState::readyToInstall(QStringLiteral("0.12.3")));
        QQuickWindow *window = load(windowViewQml);
        QVERIFY(window);
        window->resize(size);
        QTRY_COMPARE(window->size(), size);
        QQuickItem *text = nullptr;
        // The lookup is repeated on each try and assigned inside the condition, so once this
        // passes "text" points to the visible item.
        QTRY_VERIFY((text = item(window, QStringLiteral("pillText"))) && text->isVisible());

        QCOMPARE(text->property("text").toString(), QStringLiteral("Relaunch to update 0.12.3"));
        QVERIFY(!text->property("truncated").toBool());
        // The width the whole label would need on a single line in the pill's own font. If that is
        // at most the item's width one line is expected, otherwise two. The item's width is read
        // again on each try, so a layout that is still settling does no harm.
        const qreal natural = QFontMetricsF(text->property("font").value<QFont>()).horizontalAdvance(text->property("text").toString());
        QTRY_COMPARE(text->property("lineCount").toInt(), natural <= text->width() ? 1 : 2);
        // The comparison above would also accept one line if the pill had room for it; at the
        // narrowest width the wrap itself is required.
        if (sidebar == SessionsShell::minimumSidebarWidth)
            QCOMPARE(text->property("lineCount").toInt(), 2);
        save(window, QStringLiteral("update-pill-") + QString::fromLatin1(QTest::currentDataTag()));
    }

    void theRowMenuOffersWhatFitsTheSession()
    {
        startApp();
        listThreeSessions(false);
        QQuickWindow *window = load(windowViewQml);
        QVERIFY(window);
        QTRY_VERIFY(item(window, QStringLiteral("sessionRow:") + pinned));
        QQuickItem *options = itemNamed(item(window, QStringLiteral("sessionRow:") + pinned), QStringLiteral("sessionOptions"));
        // The point is in the button's own coordinates and mapped to the scene, so the click
        // follows the row wherever the list places it.
        QTest::mouseClick(window, Qt::LeftButton, {}, options->mapToScene({14, 18}).toPoint());
        QTRY_VERIFY(shownWithText(window->contentItem(), QStringLiteral("Unpin")));
        QVERIFY(shownWithText(window->contentItem(), QStringLiteral("Rename")));
        QVERIFY(shownWithText(window->contentItem(), QStringLiteral("Mute")));
        QVERIFY(shownWithText(window->contentItem(), QStringLiteral("Delete")));
        // A pinned session offers "Unpin" in place of "Pin". This works because shownWithText
        // compares whole texts.
        QVERIFY(!shownWithText(window->contentItem(), QStringLiteral("Pin")));
        save(window, QStringLiteral("main-window-row-menu"));

        QQuickItem *mute = shownWithText(window->contentItem(), QStringLiteral("Mute"));
        QTest::mouseClick(window, Qt::LeftButton, {}, mute->mapToScene({5, 5}).toPoint());
        // One click makes two calls, and the comparison fixes their order: setMuted with the new
        // value first, then muteRoom.
        QTRY_COMPARE(h->shell->calls, (QStringList{"setMuted " + pinned + " true", "muteRoom " + pinned}));
    }

    // With no sessions the hint shows both before and after the workspace is ready, while the
    // button depends on readiness alone. The checks after setWorkspaceReady do not wait, so the
    // bindings have to update within that call.
    void anEmptyListSaysSo()
    {
        startApp();
        QQuickWindow *window = load(windowViewQml);
        QVERIFY(window);
        QQuickItem *empty = item(window, QStringLiteral("noSessions"));
        QVERIFY(empty && empty->isVisible());
        QVERIFY(!item(window, QStringLiteral("newChatButton"))->isVisible());
        h->session->setWorkspaceReady(true);
        QVERIFY(item(window, QStringLiteral("newChatButton"))->isVisible());
        QVERIFY(empty->isVisible());
        save(window, QStringLiteral("main-window-empty"));
    }

    // Every character the window lays out, shown or hidden, is in the font its text asks for: a
    // character missing from it would make the window load another family, with its own glyph
    // caches, for that alone.
    void everyCharacterIsInItsOwnFont()
    {
        startApp();
        listThreeSessions();
        QQuickWindow *window = load(windowViewQml);
        QVERIFY(window);
        QStringList missing;
        // A std::function rather than a plain lambda, because the body calls itself by name for
        // the children. Hidden children are visited too.
        const std::function<void(QQuickItem *)> check = [&](QQuickItem *item) {
            // Testing by class name also covers types derived from QQuickText and needs no private
            // Qt header.
            if (item->inherits("QQuickText")) {
                // The face the font resolves to, not its fallbacks.
                const QRawFont face = QRawFont::fromFont(item->property("font").value<QFont>());
                const QString text = item->property("text").toString();
                // Code points rather than UTF-16 units: a character beyond U+FFFF would otherwise
                // be looked up as two surrogates, which no font supports. White space is left out
                // because it draws nothing.
                for (const uint character : text.toUcs4()) {
                    if (!QChar::isSpace(character) && !face.supportsCharacter(character))
                        missing.append(QStringLiteral("U+%1 in \"%2\" (%3)")
                                           .arg(character, 4, 16, QLatin1Char('0'))
                                           .arg(text, item->objectName()));
                }
            }
            for (QQuickItem *child : item->childItems())
                check(child);
        };
        check(window->contentItem());
        // The same label in several rows would otherwise be reported once per row.
        missing.removeDuplicates();
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    }

    void theSidebarHidesAndComesBackWithoutItsRenameField()
    {
        startApp();
        listThreeSessions();
        QQuickWindow *window = load(windowViewQml);
        QVERIFY(window);
        auto *sidebar = item(window, QStringLiteral("SessionsSidebar"));
        QVERIFY(sidebar);
        auto *controller = sidebar->property("controller").value<SessionsSidebarController *>();
        QVERIFY(controller);
        // Emits the shell's signal directly. The controller reacts within the emit, so its state
        // is checked at once, but the field is built later and has to be waited for.
        emit h->app->sessionsShell().renameActiveSessionRequested();
        QVERIFY(controller->renaming());
        QTRY_VERIFY(item(window, QStringLiteral("renameField")));
        save(window, QStringLiteral("main-window-rename"));
        QQuickItem *cancel = item(window, QStringLiteral("renameCancel"));
        QTest::mouseClick(window, Qt::LeftButton, {}, cancel->mapToScene({10, 10}).toPoint());
        QTRY_VERIFY(!controller->renaming());
        QTRY_VERIFY(!alertOpen(window, "RenameSessionDialog"));

        // The toggle is clicked again after the sidebar is gone, so it has to lie outside the
        // sidebar, and the same pointer serves for both clicks.
        QQuickItem *toggle = item(window, QStringLiteral("sidebarToggle"));
        QTest::mouseClick(window, Qt::LeftButton, {}, toggle->mapToScene({14, 14}).toPoint());
        QTRY_COMPARE(item(window, QStringLiteral("sidebarColumn"))->width(), 0.0);
        // Hiding takes the sidebar out of the window rather than just narrowing its column to 0.
        // Its controller goes out of reach with it, and the earlier pointers must not be used from
        // here on.
        QVERIFY(!item(window, QStringLiteral("SessionsSidebar")));
        // A request while hidden is not acted on once the sidebar is back.
        emit h->app->sessionsShell().renameActiveSessionRequested();
        QTest::mouseClick(window, Qt::LeftButton, {}, toggle->mapToScene({14, 14}).toPoint());
        QTRY_COMPARE(item(window, QStringLiteral("sidebarColumn"))->width(), 260.0);
        // Looked up again, since showing the sidebar puts a new one in the window.
        sidebar = item(window, QStringLiteral("SessionsSidebar"));
        QVERIFY(sidebar);
        QVERIFY(!sidebar->property("controller").value<SessionsSidebarController *>()->renaming());
    }

    void theSettingsOverlayClosesOnTheScrimOnly()
    {
        startApp();
        listThreeSessions();
        QQuickWindow *window = load(windowViewQml);
        QVERIFY(window);
        QQuickItem *settings = item(window, QStringLiteral("settingsButton"));
        QVERIFY(settings);
        QTest::mouseClick(window, Qt::LeftButton, {}, settings->mapToScene({10, 10}).toPoint());
        QTRY_VERIFY(item(window, QStringLiteral("SettingsOverlay")));
        save(window, QStringLiteral("main-window-settings"));

        QQuickItem *panel = item(window, QStringLiteral("settingsPanel"));
        // A point just inside the panel's left edge. A click that fell through to the scrim would
        // close the overlay.
        QTest::mouseClick(window, Qt::LeftButton, {}, panel->mapToScene({8, 340}).toPoint());
        QVERIFY(item(window, QStringLiteral("SettingsOverlay")));
        // These are window coordinates, near the bottom left corner and outside the panel, so the
        // window has to be more than 690 pixels high for the click to land on the scrim.
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(10, 690));
        QTRY_VERIFY(!item(window, QStringLiteral("SettingsOverlay")));
    }

    // The chat pane learns of the settings from the shell: each opening is a screen view and an
    // event, a closing is nothing.
    void openingTheSettingsIsRecorded()
    {
        startApp();
        h->telemetry.configureTelemetry(QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        listThreeSessions();
        QQuickWindow *window = load(windowViewQml);
        QVERIFY(window);
        // Emptied after loading, so that whatever was recorded while the window came up does not
        // count.
        h->analytics->events.clear();
        h->analytics->screens.clear();
        // Two rounds, so that a record made only on the first opening, or one made on closing,
        // would give the wrong count.
        for (int opening = 0; opening < 2; ++opening) {
            QQuickItem *settings = item(window, QStringLiteral("settingsButton"));
            QVERIFY(settings);
            QTest::mouseClick(window, Qt::LeftButton, {}, settings->mapToScene({10, 10}).toPoint());
            QTRY_VERIFY(item(window, QStringLiteral("SettingsOverlay")));
            QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(10, 690));
            QTRY_VERIFY(!item(window, QStringLiteral("SettingsOverlay")));
        }
        QCOMPARE(h->analytics->screens, (QStringList{"settings", "settings"}));
        QCOMPARE(h->analytics->named(QStringLiteral("settings_opened")).size(), 2);
    }

    void theCommandErrorAlertComesAndGoesWithTheError()
    {
        startApp();
        QQuickWindow *window = load(windowViewQml);
        QVERIFY(window);
        h->shell->setCommandError(
            QStringLiteral("Can't reach your plugin yet. Make sure it's running and synced, then try again."));
        QTRY_VERIFY(alertOpen(window, "CommandErrorAlert"));
        QCOMPARE(item(window, QStringLiteral("commandErrorMessage"))->property("text").toString(),
                 QStringLiteral("Can't reach your plugin yet. Make sure it's running and synced, then try again."));
        save(window, QStringLiteral("main-window-command-error"));
        QQuickItem *ok = item(window, QStringLiteral("commandErrorOk"));
        QTest::mouseClick(window, Qt::LeftButton, {}, ok->mapToScene({10, 10}).toPoint());
        // The click has to clear the error in the shell, not merely close the popup; the single
        // recorded call shows that it went through clearCommandError.
        QTRY_VERIFY(!h->shell->lastCommandError());
        QCOMPARE(h->shell->calls, QStringList{"clearCommandError"});
        QTRY_VERIFY(!alertOpen(window, "CommandErrorAlert"));

        // Set again, then cleared elsewhere: the alert closes without clearing twice.
        h->shell->setCommandError(QStringLiteral("Still setting up the secure channel — one moment."));
        QTRY_VERIFY(alertOpen(window, "CommandErrorAlert"));
        h->shell->setCommandError(std::nullopt);
        QTRY_VERIFY(!alertOpen(window, "CommandErrorAlert"));
        // The list was not emptied in between, so its one entry is still the click on OK. A second
        // entry would mean that the closing alert had cleared the error again.
        QCOMPARE(h->shell->calls, QStringList{"clearCommandError"});

        // Escape is a dismissal too.
        h->shell->setCommandError(QStringLiteral("Couldn't send that to your plugin. Please try again."));
        QTRY_VERIFY(alertOpen(window, "CommandErrorAlert"));
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!h->shell->lastCommandError());
    }

    // The shell's alert, the rename dialog and the recording bar are compiled when first asked
    // for: a window that shows none of them builds none, and each still comes up when wanted.
    void theSheetsAreCompiledWhenFirstAsked()
    {
        startApp();
        // The interceptor notes the files the engine asks for, so it has to be in place before
        // anything is loaded.
        asked.files.clear();
        engine->addUrlInterceptor(&asked);
        listThreeSessions();
        QQuickWindow *window = load(windowViewQml);
        QVERIFY(window);
        // These two show that the interceptor does see the window's files; without them the checks
        // that follow would also pass if it recorded nothing.
        QVERIFY(asked.contains("MainWindowView.qml"));
        QVERIFY(asked.contains("ChatView.qml"));
        for (const char *file : {"CommandErrorAlert.qml", "ShellAlert.qml", "RenameSessionDialog.qml", "VoiceRecordingBar.qml"})
            QVERIFY2(!asked.contains(file), file);

        h->shell->setCommandError(QStringLiteral("Couldn't send that to your plugin. Please try again."));
        QTRY_VERIFY(alertOpen(window, "CommandErrorAlert"));
        emit h->app->sessionsShell().renameActiveSessionRequested();
        QTRY_VERIFY(item(window, QStringLiteral("renameField")));
    }

    void controlTabInTheComposerSwitchesSessions_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // Forwards goes from pinned to muted. Backwards from the first wraps to longId, and
        // forwards from the last wraps to pinned. Shift+Tab may arrive as Key_Backtab or as
        // Key_Tab with Shift, so both forms are covered, and Alt held as well still moves
        // forwards.
        QTest::newRow("Ctrl+Tab") << int(Qt::Key_Tab) << Qt::KeyboardModifiers(Qt::ControlModifier) << pinned << muted;
        QTest::newRow("Ctrl+Shift+Tab from the first") << int(Qt::Key_Backtab)
                                                        << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)
                                                        << pinned << longId;
        QTest::newRow("Ctrl+Shift+Tab as Tab") << int(Qt::Key_Tab)
                                               << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)
                                               << muted << pinned;
        QTest::newRow("Ctrl+Alt+Tab") << int(Qt::Key_Tab) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier)
                                      << longId << pinned;
    }

    void controlTabInTheComposerSwitchesSessions()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, from);
        QFETCH(QString, to);
        prepareChatLaunch();
        startApp();
        QCOMPARE(h->controller().currentScreen(), AppScreen::Screen::Chat);
        listThreeSessions();
        // listThreeSessions made pinned the active session, so the starting point is set again, in
        // the session and in the chat view model whose activeRoomId is compared below.
        h->session->setActiveRoom(from);
        h->app->chatViewModel().setActiveRoom(from);
        QQuickWindow *window = load(composerQml);
        QVERIFY(window);
        QQuickItem *composer = item(window, QStringLiteral("composer"));
        QTRY_VERIFY(composer->hasActiveFocus());

        QTest::keyClick(window, Qt::Key(key), modifiers);
        QCOMPARE(h->app->chatViewModel().activeRoomId(), to);
        // Neither a tab character nor a key event reached the composer: the shortcut took the key
        // before the focused field saw it.
        QCOMPARE(composer->property("text").toString(), QString());
        QVERIFY(window->property("keys").toList().isEmpty());
    }

    void otherKeysAndOtherScreensPassThrough_data()
    {
        QTest::addColumn<bool>("onChat");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("Tab alone") << true << int(Qt::Key_Tab) << Qt::KeyboardModifiers();
        QTest::newRow("Ctrl+A") << true << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::ControlModifier);
        // Without prepareChatLaunch the app does not open on the chat, so the same Ctrl+Tab that
        // switches sessions there has to reach the field.
        QTest::newRow("Ctrl+Tab off the chat") << false << int(Qt::Key_Tab) << Qt::KeyboardModifiers(Qt::ControlModifier);
    }

    void otherKeysAndOtherScreensPassThrough()
    {
        QFETCH(bool, onChat);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        if (onChat)
            prepareChatLaunch();
        startApp();
        listThreeSessions();
        h->app->chatViewModel().setActiveRoom(pinned);
        QQuickWindow *window = load(composerQml);
        QVERIFY(window);
        QQuickItem *composer = item(window, QStringLiteral("composer"));
        QTRY_VERIFY(composer->hasActiveFocus());

        QTest::keyClick(window, Qt::Key(key), modifiers);
        QCOMPARE(h->app->chatViewModel().activeRoomId(), pinned);
        // Exactly one entry: the field saw the key once. The press of Control itself is not in the
        // list because the composer leaves modifiers out.
        QCOMPARE(window->property("keys").toList(), QVariantList{key});
    }

    void singleSessionControlTabIsStillTaken()
    {
        prepareChatLaunch();
        startApp();
        // With one session there is nowhere to switch to, yet Ctrl+Tab must still be swallowed, or
        // the composer would receive it.
        h->session->setRooms({pinned});
        h->app->chatViewModel().setActiveRoom(pinned);
        QQuickWindow *window = load(composerQml);
        QVERIFY(window);
        QTRY_VERIFY(item(window, QStringLiteral("composer"))->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Tab, Qt::ControlModifier);
        QVERIFY(window->property("keys").toList().isEmpty());
        QCOMPARE(h->app->chatViewModel().activeRoomId(), pinned);
    }

    void menuShortcutsActOnTheChatScreenOnly_data()
    {
        QTest::addColumn<bool>("onChat");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("chat") << true << QStringList{"requestNewSession nil"};
        QTest::newRow("onboarding") << false << QStringList();
    }

    void menuShortcutsActOnTheChatScreenOnly()
    {
        QFETCH(bool, onChat);
        QFETCH(QStringList, calls);
        if (onChat)
            prepareChatLaunch();
        startApp();
        listThreeSessions();
        // Loads the application's real main QML instead of a test view, since the menu shortcuts
        // and the choice of screen are under test. The engine owns the root window.
        engine->load(mainQml);
        QVERIFY(!engine->rootObjects().isEmpty());
        auto *window = qobject_cast<QQuickWindow *>(engine->rootObjects().constFirst());
        QVERIFY(window && QTest::qWaitForWindowExposed(window));
        QTRY_COMPARE(bool(item(window, QStringLiteral("MainWindowView"))), onChat);
        settle();
        // Cleared only after things have settled, so that calls made during start-up are not taken
        // for the shortcuts' doing.
        h->journal->clear();
        h->shell->calls.clear();

        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
        QStringList made = *h->journal;
        // Other entries may be written at the same time; only those starting with "request" are
        // compared. On the chat Ctrl+N leaves "requestNewSession nil", and Ctrl+R must add no such
        // entry.
        made.removeIf([](const QString &call) { return !call.startsWith("request"); });
        QCOMPARE(made, calls);
        // Ctrl+R opens the sidebar's rename field on the active session; elsewhere there is none.
        QQuickItem *sidebar = item(window, QStringLiteral("SessionsSidebar"));
        QCOMPARE(bool(sidebar), onChat);
        if (sidebar) {
            auto *controller = sidebar->property("controller").value<SessionsSidebarController *>();
            QVERIFY(controller && controller->renaming());
            // The target is the session that listThreeSessions made active.
            QCOMPARE(controller->renameTargetId(), pinned);
        }
        if (onChat) {
            save(window, QStringLiteral("main-window-in-app"));
        }
    }
};

// Supplies a main with a GUI application, which windows need. The moc output is included below
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestMainWindowView)
#include "tst_mainwindowview.moc"
