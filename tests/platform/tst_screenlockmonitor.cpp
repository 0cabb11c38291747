/*
 * Checks that lock and unlock signals on D-Bus become screenLocked and screenUnlocked. A private
 * bus carries everything: the `desktop` connection plays the screen savers and logind, and the
 * monitor listens over two connections of its own. On creation the monitor asks the fake logind
 * for this process's session, and it then heeds Lock and Unlock from that session's path alone.
 * Bus, monitor and spies are set up once and serve all tests, while the spies are emptied before
 * each.
 */
#include "platform/DBusScreenLockMonitor.h"

#include "PrivateSecretService.h"
#include "TestHome.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The fake manager's answer and the source of the session signals in the tests, so that both agree
// on which session is the monitor's own.
const QString ownSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

} // namespace

// logind's manager as far as the monitor asks it: which session this process belongs to.
class FakeLogin1Manager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // Filled by each call, so that initTestCase() can check that there was just one request and
    // that it carried this process's id.
    QList<uint> askedPids;

public slots:
    // Q_SCRIPTABLE is what exports the slot under ExportScriptableSlots, and the class info above
    // supplies the interface name that callers use. The same path is given for any pid, which is
    // why the pid is recorded.
    Q_SCRIPTABLE QDBusObjectPath GetSessionByPID(uint pid)
    {
        askedPids.append(pid);
        return QDBusObjectPath(ownSessionPath);
    }
};

// The monitor against a private bus that stands in for both the session bus (screen savers) and
// the system bus (logind); the desktop's side is played by a connection of the test's own.
class TestScreenLockMonitor : public QObject
{
    Q_OBJECT

    TestHome home;
    // Declared before the connection, the monitor and the spies, so it is destroyed after them.
    PrivateSecretService bus;
    QString address;
    std::unique_ptr<QDBusConnection> desktop;
    FakeLogin1Manager login1;
    std::unique_ptr<DBusScreenLockMonitor> monitor;
    std::unique_ptr<QSignalSpy> locked;
    std::unique_ptr<QSignalSpy> unlocked;

    void emitSignal(const QString &path, const QString &interface, const QString &name, const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
        message.setArguments(arguments);
        QVERIFY(desktop->send(message));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(bus.startBus(), qPrintable(bus.failureReason()));
        // Read only once the bus runs, as the variable then holds the private bus's address.
        address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        desktop = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "desktop"));
        QVERIFY(desktop->isConnected());
        // The object and the service name must be in place before the monitor exists, or its
        // question would find nobody to answer.
        QVERIFY(desktop->registerObject("/org/freedesktop/login1", &login1, QDBusConnection::ExportScriptableSlots));
        QVERIFY(desktop->registerService("org.freedesktop.login1"));

        // Connections are kept by name, so two names are needed to get two separate connections to
        // the one address.
        monitor = std::make_unique<DBusScreenLockMonitor>(QDBusConnection::connectToBus(address, "monitor-session"),
                                                          QDBusConnection::connectToBus(address, "monitor-system"));
        locked = std::make_unique<QSignalSpy>(monitor.get(), &ScreenLockMonitor::screenLocked);
        unlocked = std::make_unique<QSignalSpy>(monitor.get(), &ScreenLockMonitor::screenUnlocked);
        // The reply comes through the event loop. Waiting for it here means that the tests below
        // start with a monitor that knows its session.
        QTRY_COMPARE(monitor->loginSessionPath(), ownSessionPath);
        QCOMPARE(login1.askedPids, QList<uint>{uint(QCoreApplication::applicationPid())});
    }

    void init()
    {
        locked->clear();
        unlocked->clear();
    }

    void screenSaverActiveChanged_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("interface");
        QTest::newRow("freedesktop") << "/org/freedesktop/ScreenSaver" << "org.freedesktop.ScreenSaver";
        QTest::newRow("gnome") << "/org/gnome/ScreenSaver" << "org.gnome.ScreenSaver";
    }

    void screenSaverActiveChanged()
    {
        QFETCH(QString, path);
        QFETCH(QString, interface);
        // The one boolean tells the two apart: true for locked, false for unlocked.
        emitSignal(path, interface, "ActiveChanged", {true});
        QTRY_COMPARE(locked->size(), 1);
        emitSignal(path, interface, "ActiveChanged", {false});
        QTRY_COMPARE(unlocked->size(), 1);
        // The second signal must not have been counted as another lock.
        QCOMPARE(locked->size(), 1);
    }

    void loginSessionLockAndUnlock()
    {
        emitSignal(ownSessionPath, "org.freedesktop.login1.Session", "Lock");
        QTRY_COMPARE(locked->size(), 1);
        emitSignal(ownSessionPath, "org.freedesktop.login1.Session", "Unlock");
        QTRY_COMPARE(unlocked->size(), 1);
    }

    void otherLoginSessionsAreIgnored()
    {
        emitSignal("/org/freedesktop/login1/session/_32", "org.freedesktop.login1.Session", "Lock");
        // Signals of one sender arrive in order: once the unlock is in, the lock would have been.
        emitSignal(ownSessionPath, "org.freedesktop.login1.Session", "Unlock");
        QTRY_COMPARE(unlocked->size(), 1);
        QCOMPARE(locked->size(), 0);
    }

    void withoutBusesNothingHappens()
    {
        // A name that was never connected gives a QDBusConnection that is not connected, which the
        // monitor has to accept for both buses.
        DBusScreenLockMonitor offline(QDBusConnection(QStringLiteral("no-such-connection")),
                                      QDBusConnection(QStringLiteral("no-such-connection")));
        QSignalSpy offlineLocked(&offline, &ScreenLockMonitor::screenLocked);
        QCoreApplication::processEvents();
        QVERIFY(offline.loginSessionPath().isEmpty());
        QCOMPARE(offlineLocked.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestScreenLockMonitor)
#include "tst_screenlockmonitor.moc"
