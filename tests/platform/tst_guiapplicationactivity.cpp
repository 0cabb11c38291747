#include "platform/GuiApplicationActivity.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

// The application counts as active while one of its windows has the focus.
class TestGuiApplicationActivity : public QObject
{
    Q_OBJECT

private slots:
    void followsTheFocusedWindow()
    {
        GuiApplicationActivity activity;
        QSignalSpy became(&activity, &ApplicationActivity::becameActive);
        QSignalSpy resigned(&activity, &ApplicationActivity::resignedActive);
        QVERIFY(!activity.isActive());

        QWindow window;
        window.resize(100, 100);
        window.show();
        window.requestActivate();
        QTRY_VERIFY(activity.isActive());
        QCOMPARE(became.size(), 1);

        // The offscreen platform never deactivates an application; say it the way a desktop would.
        emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        QVERIFY(!activity.isActive());
        emit qGuiApp->applicationStateChanged(Qt::ApplicationHidden);
        QCOMPARE(resigned.size(), 1);
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QVERIFY(activity.isActive());
        QCOMPARE(became.size(), 2);
    }
};

QTEST_MAIN(TestGuiApplicationActivity)
#include "tst_guiapplicationactivity.moc"
