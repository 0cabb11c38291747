/*
 * Loads the onboarding QML screens one at a time into a test window and checks their visible text,
 * panels, buttons and signals. show() wraps a QML snippet in a Window, passes in the connection
 * state and destroys the window before it; tests then look items up by object name, set properties
 * or emit clicks, and often save a picture. Item pointers are therefore good just until the next
 * show(). Checks come before save() where the screen changes with time, because save() lets the
 * event loop run.
 */
#include "onboarding/SetupProgressState.h"
#include "session/ConnectionState.h"

#include "QmlObjects.h"
#include "WindowSizes.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <memory>

// These macros reference the statically linked QML plugins, so the linker keeps them and the
// engine can resolve the imports in show().
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_OnboardingPlugin)

// The screens between a pairing code and the chat, offscreen in a window of the application's
// size. The screenshots land in the test's working folder for a person to look at; nothing
// compares pixels.
class TestOnboardingScreens : public QObject
{
    Q_OBJECT

    QQmlEngine engine;
    // Owns the current window. It is declared after the engine and so destroyed before it, as QML
    // objects must not outlive their engine.
    std::unique_ptr<QObject> root;

    // A window of the application's size (or `size`) holding `body`, where `root.state` is the
    // given connection state.
    QQuickWindow *show(const QByteArray &body, const QVariantMap &properties = {}, QSize size = {950, 700})
    {
        // Drops the old window first, which invalidates every item pointer taken from it.
        root.reset();
        QQmlComponent component(&engine);
        // The snippet lands inside the Window, so it can bind to root.state; the qrc URL gives the
        // inline source a name in error messages.
        component.setData("import QtQuick\nimport QtQuick.Window\nimport Kestrel9.Onboarding\n"
                          "Window { id: root; width: " + QByteArray::number(size.width()) + "; height: "
                              + QByteArray::number(size.height()) + "; color: \"#0F0F0F\"\n"
                          "property var state\n"
                              + body + "\n}",
                          QUrl(QStringLiteral("qrc:/test/Screens.qml")));
        // Initial properties are set before the bindings first run, so a screen never sees an
        // undefined state when one is passed.
        root.reset(component.createWithInitialProperties(properties));
        if (!root) {
            // Callers just see a null window; this prints the QML error that explains it.
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        return showWindow(root.get());
    }

    void save(QQuickWindow *window, const QString &name)
    {
        QTest::qWait(350); // let fades and the spinner settle, for the picture only
        // A failure here returns from save() alone: the test is marked failed, but its caller runs
        // on.
        QVERIFY(!saveScreenshot(window, name).isEmpty());
    }

    QString textOf(QQuickWindow *window, const QString &name)
    {
        // A hidden item and a missing one both give an empty string, so comparing with QString()
        // means "not shown" and does not prove that the item exists.
        QQuickItem *item = itemNamed(window->contentItem(), name);
        return item && item->isVisible() ? item->property("text").toString() : QString();
    }

private slots:
    // The phase is passed to QML as a plain number, and the row name also becomes part of the
    // screenshot's name. The countdown belongs to phases 2 and 3 alone.
    void setupPhases_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("countdown");
        QTest::newRow("connecting") << 0 << "";
        QTest::newRow("syncing") << 1 << "";
        QTest::newRow("waitingForPlugin") << 2 << "Still working… 6:00 left";
        QTest::newRow("joiningWorkspace") << 3 << "Still working… 6:00 left";
        QTest::newRow("ready") << 4 << "";
    }
    void setupPhases()
    {
        QFETCH(int, phase);
        QFETCH(QString, countdown);
        QQuickWindow *window = show("SetupProgressScreen { anchors.fill: parent; phase: " + QByteArray::number(phase)
                                    + "; stalled: false }");
        QVERIFY(window);
        // Read straight after show(), while the full 6:00 is still left.
        QCOMPARE(textOf(window, QStringLiteral("countdown")), countdown);
        // With stalled false, the way out stays hidden in every phase.
        QVERIFY(!itemNamed(window->contentItem(), QStringLiteral("tryAgainButton"))->isVisible());
        save(window, QStringLiteral("setup-") + QString::fromLatin1(QTest::currentDataTag()));
    }

    void stallOffersItsTwoWaysOut()
    {
        QQuickWindow *window = show("SetupProgressScreen { objectName: \"screen\"; anchors.fill: parent; phase: 2; "
                                    "stalled: true }");
        QVERIFY(window);
        QQuickItem *screen = itemNamed(window->contentItem(), QStringLiteral("screen"));
        QQuickItem *tryAgain = itemNamed(window->contentItem(), QStringLiteral("tryAgainButton"));
        QQuickItem *reenter = itemNamed(window->contentItem(), QStringLiteral("reenterCodeButton"));
        QVERIFY(screen && tryAgain && reenter);
        QVERIFY(tryAgain->isVisible() && reenter->isVisible());
        // Phase 2 would show the countdown, but the stall takes precedence over it.
        QCOMPARE(textOf(window, QStringLiteral("countdown")), QString());
        save(window, QStringLiteral("setup-stalled"));

        // The state object is not a visual item, so it is found by type among the screen's QObject
        // children.
        auto *state = screen->findChild<SetupProgressState *>();
        QVERIFY(state);
        const QDateTime waitStart = state->waitStartValue();
        // Without this check, two invalid dates would compare equal at the end and prove nothing.
        QVERIFY(waitStart.isValid());
        // Signals declared in QML have no C++ member pointer, hence the string-based SIGNAL form.
        QSignalSpy retries(screen, SIGNAL(retry()));
        QSignalSpy startOvers(screen, SIGNAL(startOver()));
        // Emits the button's signal directly, so the result does not depend on layout or mouse
        // position.
        QVERIFY(QMetaObject::invokeMethod(tryAgain, "clicked"));
        QCOMPARE(retries.count(), 1);
        QCOMPARE(startOvers.count(), 0);
        // The counts after each click show that either button raises its own signal and leaves the
        // other one alone.
        QVERIFY(QMetaObject::invokeMethod(reenter, "clicked"));
        QCOMPARE(startOvers.count(), 1);
        QCOMPARE(retries.count(), 1);
        // Trying again does not restart the waiting window.
        QCOMPARE(state->waitStartValue(), waitStart);
    }

    // Going from waiting to stalled and back cross-fades the two panels (0.2 s, easing in and out)
    // instead of swapping them at once.
    void stallAndWaitingPanelsCrossFade()
    {
        QQuickWindow *window = show("SetupProgressScreen { objectName: \"screen\"; anchors.fill: parent; phase: 2; "
                                    "stalled: false }");
        QVERIFY(window);
        QQuickItem *screen = itemNamed(window->contentItem(), QStringLiteral("screen"));
        QQuickItem *waiting = itemNamed(window->contentItem(), QStringLiteral("waitingPanel"));
        QQuickItem *stall = itemNamed(window->contentItem(), QStringLiteral("stallPanel"));
        QVERIFY(waiting->isVisible() && !stall->isVisible());
        // The checks below run without returning to the event loop, so they see the very start of
        // the fade.
        screen->setProperty("stalled", true);
        // Both show while the change runs; then only the stall panel.
        QVERIFY(waiting->isVisible() && waiting->opacity() > 0);
        QVERIFY(stall->isVisible());
        // Polls while the animation runs. Once the old panel is hidden, the new one must already
        // be fully opaque, so neither fade may outlast the other.
        QTRY_VERIFY(!waiting->isVisible());
        QCOMPARE(stall->opacity(), 1.0);
        // Back the other way: both panels must again be visible at once before the stall panel
        // goes.
        screen->setProperty("stalled", false);
        QVERIFY(stall->isVisible() && waiting->isVisible());
        QTRY_VERIFY(!stall->isVisible());
        QCOMPARE(waiting->opacity(), 1.0);
    }

    // Each screen between a code and the chat at the window's size and at its minimum, for a person
    // to look at.
    void picturesAtBothSizes_data() { addWindowSizeRows(); }
    void picturesAtBothSizes()
    {
        QFETCH(QSize, size);
        // Goes into each file name, so the pictures of one size do not overwrite those of the
        // other.
        const QString at = sizeSuffix(size);
        const QList<std::pair<QString, QByteArray>> screens{
            {"connecting", "ConnectingView { anchors.fill: parent; connectionState: root.state }"},
            {"app-connecting", "Kestrel9ConnectingScreen { anchors.fill: parent; connectionState: root.state }"},
            {"setup-waiting", "SetupProgressScreen { anchors.fill: parent; phase: 2; stalled: false }"},
            {"setup-stalled", "SetupProgressScreen { anchors.fill: parent; phase: 3; stalled: true }"},
            {"celebration", "ConnectedCelebrationScreen { anchors.fill: parent }"},
        };
        // Each picture has to be saved inside the loop, since the next show() destroys the window.
        // Snippets that do not read root.state simply ignore it.
        for (const auto &[name, body] : screens) {
            QQuickWindow *window = show(body, {{QStringLiteral("state"), QVariant::fromValue(ConnectionState::connecting())}},
                                        size);
            QVERIFY2(window, qPrintable(name));
            save(window, name + at);
        }
        // Kept apart from the loop, which passes the connecting state to every screen.
        QQuickWindow *window = show("ConnectingView { anchors.fill: parent; connectionState: root.state }",
                                    {{QStringLiteral("state"), QVariant::fromValue(ConnectionState::failed(
                                                                   QStringLiteral("Invalid pairing code.")))}},
                                    size);
        QVERIFY(window);
        save(window, QStringLiteral("connecting-failed") + at);
    }

    // One row per connection state with the title it must produce; the "X" stands in for a failure
    // message.
    void connectingView_data()
    {
        QTest::addColumn<ConnectionState>("state");
        QTest::addColumn<QString>("title");
        QTest::newRow("connecting") << ConnectionState::connecting() << "Connecting...";
        QTest::newRow("reconnecting") << ConnectionState::reconnecting() << "Reconnecting...";
        QTest::newRow("failed") << ConnectionState::failed("X") << "Connection Failed";
    }
    void connectingView()
    {
        QFETCH(ConnectionState, state);
        QFETCH(QString, title);
        QQuickWindow *window = show("ConnectingView { objectName: \"view\"; anchors.fill: parent; "
                                    "connectionState: root.state }",
                                    {{QStringLiteral("state"), QVariant::fromValue(state)}});
        QVERIFY(window);
        QCOMPARE(textOf(window, QStringLiteral("title")), title);
        QQuickItem *failureBox = itemNamed(window->contentItem(), QStringLiteral("failureBox"));
        // The box follows the state's kind, so it must be hidden in the two rows that have not
        // failed.
        QCOMPARE(failureBox->isVisible(), state.is(ConnectionState::Kind::Failed));
        save(window, QStringLiteral("connecting-") + QString::fromLatin1(QTest::currentDataTag()));

        QQuickItem *view = itemNamed(window->contentItem(), QStringLiteral("view"));
        // Checked in every row: going back must work while connecting as well as after a failure.
        QSignalSpy backs(view, SIGNAL(back()));
        QVERIFY(QMetaObject::invokeMethod(itemNamed(window->contentItem(), QStringLiteral("backButton")), "clicked"));
        QCOMPARE(backs.count(), 1);
    }

    void failureTextIsPlain()
    {
        // The bold tag and the remote image would both take effect if the text were rendered as
        // rich text.
        const QString markup = QStringLiteral("<b>bold</b> <img src=\"https://evil.test/x.png\">");
        QQuickWindow *window = show("ConnectingView { anchors.fill: parent; connectionState: root.state }",
                                    {{QStringLiteral("state"), QVariant::fromValue(ConnectionState::failed(markup))}});
        QVERIFY(window);
        QQuickItem *box = itemNamed(window->contentItem(), QStringLiteral("failureBox"));
        QVERIFY(box);
        const QList<QQuickItem *> children = box->childItems();
        // Exactly one child means that first() below is the label and no other item shows the
        // message.
        QCOMPARE(children.size(), 1);
        // The text property returns the raw string in any format, so this alone proves little; the
        // format check after it rules out markup being interpreted.
        QCOMPARE(children.first()->property("text").toString(), markup);
        QCOMPARE(children.first()->property("textFormat").toInt(), 0); // Text.PlainText
    }

    void returningUsersConnectingScreen()
    {
        // A failed state is passed on purpose: this screen must keep its calm status line and not
        // switch to the failure.
        QQuickWindow *window = show("Kestrel9ConnectingScreen { anchors.fill: parent; connectionState: root.state }",
                                    {{QStringLiteral("state"), QVariant::fromValue(ConnectionState::failed("X"))}});
        QVERIFY(window);
        QCOMPARE(textOf(window, QStringLiteral("status")), QStringLiteral("Opening your workspace."));
        save(window, QStringLiteral("app-connecting"));
    }

    void celebration()
    {
        QQuickWindow *window = show("ConnectedCelebrationScreen { anchors.fill: parent }");
        QVERIFY(window);
        // The piece count is a property, so it can be checked at once, before any confetti has
        // moved.
        QCOMPARE(itemNamed(window->contentItem(), QStringLiteral("confetti"))->property("pieceCount").toInt(), 18);
        QTest::qWait(700); // some confetti on its way, for the picture only
        save(window, QStringLiteral("celebration"));
    }

    void clicksPassThroughTheConfetti()
    {
        // Later siblings are stacked on top, so the confetti covers the whole MouseArea and would
        // swallow the clicks if it accepted them.
        QQuickWindow *window = show("MouseArea { objectName: \"below\"; anchors.fill: parent; property int clicks: 0; "
                                    "onClicked: clicks++ }\n"
                                    "ConfettiView { anchors.fill: parent; intensity: 1 }");
        QVERIFY(window);
        // The middle of the 950 by 700 window, then a point near its top left corner; both must
        // reach the area below, which makes 2 clicks.
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(475, 350));
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(100, 50));
        QCOMPARE(itemNamed(window->contentItem(), QStringLiteral("below"))->property("clicks").toInt(), 2);
    }
};

// Unlike a guiless main, this creates a GUI application, which the windows and their rendering
// need.
QTEST_MAIN(TestOnboardingScreens)
#include "tst_onboardingscreens.moc"
