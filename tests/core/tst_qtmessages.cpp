/*
 * Sends messages through Qt's logging and QML and reads back what arrived in the application's log
 * file. Before each test, init empties the slate: variable unset, old file removed, routing
 * installed. Log writes happen later than the calls that cause them, so the file is read or
 * removed only after the pending writes are done.
 */
#include "core/AppLog.h"
#include "core/LogCategories.h"

#include "TestHome.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QtTest>

// Qt's own messages reach the application log once routed there.
class TestQtMessages : public QObject
{
    Q_OBJECT

    TestHome home;

    QStringList logLines() const
    {
        AppLog::waitForPendingWrites();
        QFile file(home.stateHome() + "/kestrel9/Logs/kestrel9.log");
        // No file means nothing was logged, which reads as an empty list.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        for (QString &line : lines)
            line = line.section(u' ', 1); // without the time stamp
        return lines;
    }

private slots:
    void init()
    {
        qunsetenv("KESTREL9_VERBOSE");
        // A write still pending could bring the file back after its removal.
        AppLog::waitForPendingWrites();
        QFile::remove(home.stateHome() + "/kestrel9/Logs/kestrel9.log");
        AppLog::routeQtMessages();
    }

    void qmlBindingErrorIsAnInfoLine()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The failing binding sits on the second line of this text, hence the ":2:" in the
        // expected message. A binding fails as it is evaluated, so the object is still created.
        component.setData("import QtQuick\nItem { property int count: undefinedName + 1 }", QUrl("qrc:/Broken.qml"));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // Qt 6.4 files binding errors under its "default" category.
        const QStringList lines = logLines();
        QVERIFY2(lines.contains("[INFO] default: qrc:/Broken.qml:2: ReferenceError: undefinedName is not defined"),
                 qPrintable(lines.join('\n')));
    }

    void otherCategoriesCarryTheirName()
    {
        qWarning("plain warning");
        QLoggingCategory category("qt.test.something");
        qCWarning(category, "category warning");
        // Both are warnings to Qt but appear at INFO level.
        QCOMPARE(logLines(), QStringList({"[INFO] default: plain warning", "[INFO] qt.test.something: category warning"}));
    }

    void ownCategoriesKeepTextAndLevel_data()
    {
        QTest::addColumn<QByteArray>("verbose");
        QTest::addColumn<QStringList>("lines");
        // A null array means the variable stays unset. Debug lines are then written just as with
        // "1", and only "0" drops them.
        QTest::newRow("verbose unset") << QByteArray() << QStringList({"[DEBUG] 🛰️↔ ping", "[INFO] ⚠️ keepalive gap 31s"});
        QTest::newRow("verbose on") << QByteArray("1") << QStringList({"[DEBUG] 🛰️↔ ping", "[INFO] ⚠️ keepalive gap 31s"});
        QTest::newRow("verbose off") << QByteArray("0") << QStringList({"[INFO] ⚠️ keepalive gap 31s"});
    }

    void ownCategoriesKeepTextAndLevel()
    {
        QFETCH(QByteArray, verbose);
        QFETCH(QStringList, lines);
        if (!verbose.isNull())
            qputenv("KESTREL9_VERBOSE", verbose);
        // Routes again, because init did so while the variable was unset.
        AppLog::routeQtMessages();
        // Without noquote, QDebug would put the string in quotes.
        qCDebug(lcGateway).noquote() << QStringLiteral("🛰️↔ ping");
        qCInfo(lcGateway).noquote() << QStringLiteral("⚠️ keepalive gap 31s");
        QCOMPARE(logLines(), lines);
    }
};

// The QML test creates a QtQuick item, so this program asks for more than the guiless application.
QTEST_MAIN(TestQtMessages)
#include "tst_qtmessages.moc"
