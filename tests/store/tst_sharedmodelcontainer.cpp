#include "core/AppError.h"
#include "store/ModelContainer.h"
#include "store/ResilientModelContainer.h"
#include "core/AppPaths.h"

#include "LogCapture.h"
#include "TestHome.h"

#include <QFile>
#include <QtTest>

// The process-wide container is built once, so this test has a process of its own.
class TestSharedModelContainer : public QObject
{
    Q_OBJECT

    TestHome home;

private slots:
    void builtOnceAndKept()
    {
        QStringList sites;
        setModelContainerReporter([&sites](const AppError &, const QString &site) { sites.append(site); });
        // A damaged store makes the one probe visible: one log line and one report.
        QVERIFY(AppPaths::ensurePrivateDirectory(AppPaths::dataDirectory()));
        QFile file(defaultStoreLocation());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\x7f'));
        file.close();

        LogCapture log;
        const auto first = sharedModelContainer();
        // Without its files a second probe would create them anew.
        QVERIFY(QFile::remove(defaultStoreLocation()));
        const auto second = sharedModelContainer();
        AppLog::waitForPendingWrites();

        QCOMPARE(second, first);
        QCOMPARE(first->configuration().filePath, defaultStoreLocation());
        QCOMPARE(log.messages().size(), 1);
        QCOMPARE(sites, QStringList{"ResilientModelContainer: store wiped + recreated"});
        QVERIFY(!QFile::exists(defaultStoreLocation()));
        setModelContainerReporter({});
    }
};

QTEST_GUILESS_MAIN(TestSharedModelContainer)
#include "tst_sharedmodelcontainer.moc"
