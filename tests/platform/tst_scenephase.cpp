/*
 * Checks how the application's state and the window's visibility combine into one scene phase. The
 * table tests the plain rule in phaseFor(); the other tests feed a ScenePhase object, first
 * through its setters and then by letting it follow a real window and the application, and watch
 * phaseChanged. The signal is expected only when the combined phase differs from the last one, not
 * at every input.
 */
#include "platform/ScenePhase.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

#include <memory>

using Phase = ScenePhase::Phase;

Q_DECLARE_METATYPE(Qt::ApplicationState)

// The scene phase from the application's state and whether its window is shown.
class TestScenePhase : public QObject
{
    Q_OBJECT

private slots:
    void phaseTable_data()
    {
        QTest::addColumn<Qt::ApplicationState>("state");
        QTest::addColumn<bool>("windowShown");
        QTest::addColumn<Phase>("phase");
        QTest::newRow("active, shown") << Qt::ApplicationActive << true << Phase::Active;
        QTest::newRow("inactive, shown") << Qt::ApplicationInactive << true << Phase::Inactive;
        // A hidden window outweighs an active application.
        QTest::newRow("active, window hidden") << Qt::ApplicationActive << false << Phase::Background;
        QTest::newRow("inactive, window hidden") << Qt::ApplicationInactive << false << Phase::Background;
        // The reverse case: the window is shown, but a hidden application still means Background.
        QTest::newRow("application hidden") << Qt::ApplicationHidden << true << Phase::Background;
        QTest::newRow("application suspended") << Qt::ApplicationSuspended << true << Phase::Background;
    }
    void phaseTable()
    {
        QFETCH(Qt::ApplicationState, state);
        QFETCH(bool, windowShown);
        QFETCH(Phase, phase);
        QCOMPARE(ScenePhase::phaseFor(state, windowShown), phase);
    }

    void announcesOnlyChanges()
    {
        ScenePhase scene;
        QSignalSpy changed(&scene, &ScenePhase::phaseChanged);
        QCOMPARE(scene.phase(), Phase::Background);
        scene.setApplicationState(Qt::ApplicationActive);
        // An active application without a shown window is still in Background, so there is nothing
        // to announce.
        QCOMPARE(changed.size(), 0);
        scene.setWindowShown(true);
        scene.setWindowShown(true);
        scene.setApplicationState(Qt::ApplicationInactive);
        scene.setApplicationState(Qt::ApplicationHidden);
        scene.setWindowShown(false);
        // Six setter calls make three changes: showing the window gives Active, then come Inactive
        // and Background. The repeated call and the final hiding leave the phase as it was.
        QCOMPARE(changed.size(), 3);
        QCOMPARE(changed.at(0).at(0).value<Phase>(), Phase::Active);
        QCOMPARE(changed.at(1).at(0).value<Phase>(), Phase::Inactive);
        QCOMPARE(changed.at(2).at(0).value<Phase>(), Phase::Background);
    }

    void followsTheWindowAndTheApplication()
    {
        ScenePhase scene;
        QSignalSpy changed(&scene, &ScenePhase::phaseChanged);
        // Held by pointer so that the window can be destroyed while the scene still follows it.
        auto window = std::make_unique<QWindow>();
        window->resize(100, 100);
        scene.followApplication();
        scene.followWindow(window.get());
        QCOMPARE(scene.phase(), Phase::Background);

        window->show();
        window->requestActivate();
        // Activation arrives through the event loop, hence the retry; the signals emitted by hand
        // below take effect at once.
        QTRY_COMPARE(scene.phase(), Phase::Active);
        // The offscreen platform never deactivates an application; say it the way a desktop would.
        emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        QCOMPARE(scene.phase(), Phase::Inactive);
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(scene.phase(), Phase::Active);

        window->hide();
        QCOMPARE(scene.phase(), Phase::Background);
        window->show();
        window->requestActivate();
        QTRY_COMPARE(scene.phase(), Phase::Active);
        // A closed window is gone for good.
        window.reset();
        // The window was still shown when it was destroyed, so its end alone must lead to
        // Background.
        QCOMPARE(scene.phase(), Phase::Background);
        QCOMPARE(changed.last().at(0).value<Phase>(), Phase::Background);
    }
};

QTEST_MAIN(TestScenePhase)
#include "tst_scenephase.moc"
