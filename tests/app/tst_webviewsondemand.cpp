#include "PairedAppHome.h"

#include "ChildProcess.h"
#include "MappedLibraries.h"
#include "TestHome.h"
#include "WaitUntil.h"

#include "app/FirstFrameReport.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

#include <algorithm>

namespace {

const PairedAppHome::Options homeOptions{.rooms = 3, .messagesPerRoom = 40};

QString logText()
{
    QFile log(QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME")) + QStringLiteral("/kestrel9/Logs/kestrel9.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

} // namespace

// The real application, paired and with stored messages, starts without the web engine: no library
// of it (or of the web views module, which alone links it) is mapped until a card shows.
class TestWebViewsOnDemand : public QObject
{
    Q_OBJECT

    TestHome home;
    QProcess app;
    QByteArray errors;

    // Launches the application and waits for its first frame and for its chat's rooms.
    bool launch()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(FirstFrameReport::variable), QStringLiteral("1"));
        app.setProcessEnvironment(environment);
        app.setProgram(QStringLiteral(K9_APP_BINARY));
        app.setStandardOutputFile(QProcess::nullDevice());
        ChildProcess::dieWithTest(app);
        errors.clear();
        app.start();
        const bool framed = waitUntil([&] {
            errors += app.readAllStandardError();
            return errors.contains(FirstFrameReport::line) || app.state() == QProcess::NotRunning;
        }, 60000);
        const QString restored = QStringLiteral("📋 restored room snapshot rooms=%1 active=%2")
                                     .arg(homeOptions.rooms + 1)
                                     .arg(PairedAppHome::roomId(homeOptions.rooms - 1));
        return framed && app.state() == QProcess::Running && waitUntil([&] { return logText().contains(restored); }, 30000);
    }

private slots:
    void initTestCase()
    {
        PairedAppHome::prepare(homeOptions);
    }

    void cleanup()
    {
        ChildProcess::stop(app, 10000);
    }

    void startsWithoutTheEngine()
    {
        QVERIFY2(launch(), errors.constData());
        // The chat has its rooms; its list shows the active room's messages within a few frames.
        QTest::qWait(3000);
        QCOMPARE(app.state(), QProcess::Running);
        QCOMPARE(webEngineLibraries(QString::number(app.processId())), QStringList());
    }

    // The window compiles each routed screen when it first shows: a paired start goes to the chat
    // and never builds the onboarding flow, so the camera's QML module (the flow's QR scanner) is
    // not loaded. Nor is the effects module of the settings panel's shadow, until the panel shows,
    // nor the archive library, until an update is unpacked, nor the QR decoder, until a scan, nor
    // the Secret Service client with GLib's GIO, while no session bus is there to reach a keyring.
    // The controls the window shows at start draw themselves, so no style of Qt's controls loads
    // either, until a sheet or a menu of that style first opens, and they are placed by anchors and
    // positioners rather than Qt Quick's layouts. Nor is Qt Multimedia with its sound server client
    // and codecs, until a voice note plays or records or the camera shows.
    void compilesOnlyTheScreensItShows()
    {
        QVERIFY2(launch(), errors.constData());
        QTest::qWait(1000);
        QCOMPARE(app.state(), QProcess::Running);
        QCOMPARE(mappedLibraries(QString::number(app.processId()),
                                 {QStringLiteral("libquickmultimediaplugin"), QStringLiteral("libqtgraphicaleffectsplugin"),
                                  QStringLiteral("libarchive"), QStringLiteral("k9_qrdecoder"),
                                  QStringLiteral("libZXing"), QStringLiteral("k9_secretservice"),
                                  QStringLiteral("libsecret"), QStringLiteral("libgio"),
                                  QStringLiteral("libqtquickcontrols2basicstyleplugin"),
                                  QStringLiteral("libQt6QuickControls2Impl"), QStringLiteral("k9_media"),
                                  QStringLiteral("libQt6Multimedia"), QStringLiteral("libpulse"),
                                  QStringLiteral("libQt6QuickLayouts")}),
                 QStringList());
    }

    void loadsTheEngineForTheFirstCard()
    {
        PairedAppHome::addCardToActiveRoom(homeOptions);
        QVERIFY2(launch(), errors.constData());
        QVERIFY2(waitUntil([&] { return webEngineLibraries(QString::number(app.processId())).size() >= 3; }, 60000),
                 qPrintable(webEngineLibraries(QString::number(app.processId())).join(QLatin1String(", "))));
        const QStringList mapped = webEngineLibraries(QString::number(app.processId()));
        QVERIFY(mapped.contains(QStringLiteral("libk9_webviews.so")));
        QVERIFY(std::any_of(mapped.cbegin(), mapped.cend(),
                            [](const QString &file) { return file.startsWith(QLatin1String("libQt6WebEngineCore")); }));
    }
};

QTEST_GUILESS_MAIN(TestWebViewsOnDemand)
#include "tst_webviewsondemand.moc"
