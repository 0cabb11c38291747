/*
 * Tests opening the Telegram community, from building the app link, through choosing between app
 * and web page, to a click on the real QML button. The first two steps are called directly, with
 * their inputs in table rows. The button test goes through everything the button reads, namely the
 * configuration file, the stored consent, the telemetry and the installed workspace, so these must
 * be in place before the click. Those settings are shared by the whole process, and cleanup puts
 * them back after each test.
 */
#include "core/BundleInfo.h"
#include "platform/AppConfiguration.h"
#include "platform/UserDefaults.h"
#include "support/FounderChat.h"
#include "support/TelegramCommunity.h"
#include "telemetry/TelemetryManager.h"

#include "LogCapture.h"
#include "QmlObjects.h"
#include "RecordingAnalytics.h"
#include "RecordingWorkspace.h"
#include "TelemetryReady.h"
#include "TestHome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(Kestrel9_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

namespace {

const QString handle = QStringLiteral("k9_community");
const QString webAddress = QStringLiteral("https://t.me/k9_community");

// A desktop that also notes how many analytics events had been recorded when it was asked to open.
class OrderingWorkspace : public RecordingWorkspace
{
public:
    // Keeps a reference, so the recorder must outlive this workspace.
    explicit OrderingWorkspace(const RecordingAnalytics &analytics) : m_analytics(analytics) {}

    bool openUrl(const QUrl &url) override
    {
        // The count is taken before the opening is passed on, so it shows what had been recorded
        // up to that moment.
        eventsAtOpening.append(m_analytics.events.size());
        return RecordingWorkspace::openUrl(url);
    }

    QList<qsizetype> eventsAtOpening;

private:
    const RecordingAnalytics &m_analytics;
};

} // namespace

// "Join the Telegram community": the app link when a Telegram application is installed, its web
// page otherwise, and the event recorded before either.
class TestTelegramCommunity : public QObject
{
    Q_OBJECT

    TestHome home;
    QTemporaryDir files;

private slots:
    void init()
    {
        BundleInfo::overrideForTesting(QVariantMap{{BundleInfo::appEnvKey, QStringLiteral("staging")}});
        AppConfiguration::resetForTesting();
    }

    void cleanup()
    {
        Workspace::install(nullptr);
        FounderChat::overrideTelemetryForTesting(nullptr);
        // Unset before the reset, so that a later load does not find the test's file again.
        qunsetenv(AppConfiguration::overrideVariable);
        AppConfiguration::resetForTesting();
        UserDefaults::standard().remove(TelemetryManager::collectionEnabledKey);
        BundleInfo::resetForTesting();
    }

    void appLinkNamesTheChannel_data()
    {
        QTest::addColumn<QString>("handle");
        QTest::addColumn<QString>("link");
        QTest::newRow("plain") << handle << "tg://resolve?domain=k9_community";
        // Left raw, the & would start a second parameter and the # a fragment, so the channel
        // would shrink to "a". Encoded as %26, %3D and %23, all of it stays in the domain value.
        QTest::newRow("query characters stay inside the value") << "a&b=c#d" << "tg://resolve?domain=a%26b%3Dc%23d";
        QTest::newRow("no handle") << "" << "";
    }

    void appLinkNamesTheChannel()
    {
        QFETCH(QString, handle);
        QFETCH(QString, link);
        const QUrl url = TelegramCommunity::appLink(handle);
        QCOMPARE(url.isValid(), !link.isEmpty());
        // Compares the encoded form, so the percent escapes are checked as they would be sent.
        QCOMPARE(QString::fromUtf8(url.toEncoded()), link);
    }

    void opensTheWayTheDesktopCan_data()
    {
        QTest::addColumn<bool>("telegramInstalled");
        QTest::addColumn<QString>("handle");
        QTest::addColumn<QString>("web");
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("telegram installed") << true << handle << webAddress
                                            << QStringList{"tg://resolve?domain=k9_community"};
        QTest::newRow("no telegram") << false << handle << webAddress << QStringList{webAddress};
        // Without a handle there is no app link to build, so the web page is used even though the
        // app is there.
        QTest::newRow("installed, but no handle configured") << true << "" << webAddress << QStringList{webAddress};
        QTest::newRow("nothing configured") << true << "" << "" << QStringList{};
        // Only https is accepted for the web page, so with no app either, nothing opens.
        QTest::newRow("web address not https") << false << handle << "http://t.me/k9_community" << QStringList{};
    }

    void opensTheWayTheDesktopCan()
    {
        QFETCH(bool, telegramInstalled);
        QFETCH(QString, handle);
        QFETCH(QString, web);
        QFETCH(QStringList, opened);
        RecordingWorkspace workspace;
        // Telegram counts as installed when the desktop has a handler for the tg scheme.
        if (telegramInstalled)
            workspace.handledSchemes.insert(QStringLiteral("tg"));
        LogCapture log;
        // The result must be true exactly when the row expects an address to be opened.
        QCOMPARE(TelegramCommunity::open(workspace, {handle, web}), !opened.isEmpty());
        QStringList urls;
        for (const QUrl &url : std::as_const(workspace.opened))
            urls.append(QString::fromUtf8(url.toEncoded()));
        QCOMPARE(urls, opened);
    }

    // The button records its event first and opens the channel also when collection is off.
    void buttonRecordsThenOpens_data()
    {
        QTest::addColumn<bool>("consent");
        QTest::addColumn<int>("recorded");
        QTest::newRow("collection on") << true << 1;
        QTest::newRow("collection off") << false << 0;
    }

    void buttonRecordsThenOpens()
    {
        QFETCH(bool, consent);
        QFETCH(int, recorded);
        QVERIFY(files.isValid());
        const QString config = files.filePath(QStringLiteral("config.json"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"communityTelegramHandle", handle}, {"communityWebAddress", webAddress}})
                       .toJson());
        file.close();
        qputenv(AppConfiguration::overrideVariable, config.toUtf8());
        // Loaded after the variable is set, so the button finds this handle and web address.
        AppConfiguration::load();

        // Stored before the telemetry manager is created, so consent is already settled when it
        // starts.
        UserDefaults::standard().setValue(TelemetryManager::collectionEnabledKey, consent);
        auto analytics = std::make_shared<RecordingAnalytics>();
        TelemetryManager telemetry(analytics, nullptr);
        configureTelemetryNow(telemetry, QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        analytics->events.clear();
        FounderChat::overrideTelemetryForTesting(&telemetry);
        // Reads the same recorder that telemetry writes to, which makes the order of event and
        // opening visible.
        auto workspace = std::make_shared<OrderingWorkspace>(*analytics);
        Workspace::install(workspace);

        QQmlEngine engine;
        const auto window = createFromQml(engine, "import QtQuick\nimport QtQuick.Window\nimport Kestrel9.Support\n"
                                                  "Window { width: 360; height: 100; color: 'black'\n"
                                                  "  JoinTelegramCommunityButton { objectName: 'community'; x: 20; y: 20;"
                                                  " width: 320; source: 'settings' } }");
        QQuickWindow *shown = showWindow(window.get());
        QVERIFY(shown);
        auto *button = window->findChild<QQuickItem *>("community");
        QVERIFY(button);
        QCOMPARE(button->height(), 54.0);
        // The centre of the button, which is 320 wide and 54 high: (160, 27) in its own
        // coordinates is (180, 47) in the window, since it sits at 20, 20.
        QTest::mouseClick(shown, Qt::LeftButton, {}, button->mapToScene({160, 27}).toPoint());

        // No handler for tg was added to this workspace, so the web address is expected although a
        // handle is configured.
        QCOMPARE(workspace->opened, QList<QUrl>{QUrl(webAddress)});
        // With collection on, the count must already be 1 at the opening; had the link opened
        // first, it would be 0.
        QCOMPARE(workspace->eventsAtOpening, QList<qsizetype>{recorded});
        const auto events = analytics->named(QStringLiteral("telegram_community_opened"));
        QCOMPARE(events.size(), recorded);
        if (recorded)
            QCOMPARE(events.constFirst().properties.value("source"), QVariant("settings"));
    }
};

// Uses the full application, unlike a guiless run, because the button test shows a window.
QTEST_MAIN(TestTelegramCommunity)
#include "tst_telegramcommunity.moc"
