#include "app/MainWindowController.h"
#include "app/SettingsSheetController.h"
#include "core/BundleInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/DiagnosticReportService.h"
#include "telemetry/TelemetryManager.h"

#include "AppHarness.h"
#include "AppWindow.h"
#include "QmlObjects.h"
#include "TestHome.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Every text the panel shows, each once.
const QStringList panelTexts{"Settings",
                             "Devices",
                             "Add Device",
                             "Privacy",
                             "Share diagnostics and analytics",
                             "Disconnect",
                             "Need help, or just want to say hi?",
                             "Chat with team",
                             "Join the Telegram community",
                             "kestrel9 v2.4.0"};

// The visible text items below `root` showing `text`.
QList<QQuickItem *> shownWithText(QQuickItem *root, const QString &text)
{
    QList<QQuickItem *> found;
    if (!root->isVisible())
        return found;
    if (root->inherits("QQuickText") && root->property("text").toString() == text)
        found.append(root);
    for (QQuickItem *child : root->childItems())
        found += shownWithText(child, text);
    return found;
}

} // namespace

// The settings panel as it draws over the main window: every text of it, its buttons and switch,
// and its two alerts. Screenshots land beside the test program ("artefacts") for a person to look
// at; nothing compares pixels.
class TestSettingsPanel : public QObject
{
    Q_OBJECT

    TestHome home;
    std::unique_ptr<AppHarness> h;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;

    QQuickItem *item(const QString &name) const { return itemNamed(window->contentItem(), name); }

    void click(QQuickItem *target)
    {
        QVERIFY(target);
        const QPointF centre(target->width() / 2, target->height() / 2);
        QTest::mouseClick(window, Qt::LeftButton, {}, target->mapToScene(centre).toPoint());
    }

    void save(const QString &name)
    {
        QTest::qWait(300); // animations settle, for the picture only
        QVERIFY(!saveArtefact(window->grabWindow(), name + QStringLiteral(".png")).isEmpty());
    }

    SettingsSheetController *controller() const
    {
        QQuickItem *sheet = item(QStringLiteral("SettingsSheet"));
        return sheet ? sheet->property("controller").value<SettingsSheetController *>() : nullptr;
    }

    static bool popupOpen(QQuickWindow *window, const char *name)
    {
        const QObject *popup = window->findChild<QObject *>(QLatin1String(name));
        return popup && popup->property("opened").toBool();
    }

    void openSettings()
    {
        h = std::make_unique<AppHarness>(QString());
        h->app->registerWithQml();
        engine = std::make_unique<QQmlApplicationEngine>();
        NoNetworkAccessManagerFactory::install(*engine);
        QQmlComponent component(engine.get());
        component.setData(windowViewQml, QUrl(QStringLiteral("qrc:/test/View.qml")));
        QObject *root = component.create();
        QVERIFY2(root, qPrintable(component.errorString()));
        root->setParent(engine.get());
        window = qobject_cast<QQuickWindow *>(root);
        QVERIFY(window && QTest::qWaitForWindowExposed(window));
        auto *view = item(QStringLiteral("MainWindowView"));
        QVERIFY(view);
        view->property("controller").value<MainWindowController *>()->setShowSettings(true);
        QTRY_VERIFY(item(QStringLiteral("SettingsSheet")));
        QVERIFY(controller());
    }

private slots:
    void init()
    {
        BundleInfo::overrideForTesting(QVariantMap{{BundleInfo::shortVersionKey, QStringLiteral("2.4.0")}});
    }

    void cleanup()
    {
        engine.reset();
        h.reset();
        window = nullptr;
        UserDefaults::standard().remove(TelemetryManager::collectionEnabledKey);
        BundleInfo::resetForTesting();
    }

    void everyTextShowsAsPlainText()
    {
        openSettings();
        QQuickItem *panel = item(QStringLiteral("settingsPanel"));
        QVERIFY(panel);
        for (const QString &text : panelTexts) {
            const QList<QQuickItem *> shown = shownWithText(panel, text);
            QVERIFY2(shown.size() == 1, qPrintable(text));
            QCOMPARE(shown.constFirst()->property("textFormat").toInt(), int(Qt::PlainText));
        }
        QVERIFY(item(QStringLiteral("collectionSwitch"))->property("checked").toBool());
        save(QStringLiteral("settings-panel"));
    }

    void theSwitchStoresTheConsent()
    {
        openSettings();
        click(item(QStringLiteral("collectionSwitch")));
        QTRY_VERIFY(!controller()->collectionEnabled());
        QCOMPARE(UserDefaults::standard().value(TelemetryManager::collectionEnabledKey), QVariant(false));
        QVERIFY(!item(QStringLiteral("collectionSwitch"))->property("checked").toBool());
        save(QStringLiteral("settings-panel-consent-off"));
    }

    // Add Device lays the add-device sheet over the panel, which starts a pairing; a click beside
    // the sheet closes it and leaves the pairing as it is.
    void addDeviceShowsTheSheet()
    {
        openSettings();
        QQuickItem *overlay = item(QStringLiteral("SettingsOverlay"));
        QQuickItem *sheet = item(QStringLiteral("AddDeviceSheet"));
        QVERIFY(sheet && !sheet->isVisible());
        QVERIFY(h->devicePairing->calls.isEmpty());

        QSignalSpy requested(overlay, SIGNAL(addDeviceRequested()));
        click(item(QStringLiteral("addDeviceButton")));
        QCOMPARE(requested.size(), 1);
        QTRY_VERIFY(sheet->isVisible());
        QCOMPARE(h->devicePairing->calls, QStringList{"startDevicePairing"});
        save(QStringLiteral("settings-add-device"));

        click(sheet);
        QVERIFY(sheet->isVisible());
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(8, 8));
        QTRY_VERIFY(!sheet->isVisible());
        QVERIFY(item(QStringLiteral("SettingsOverlay")));
        QCOMPARE(h->devicePairing->calls, QStringList{"startDevicePairing"});
    }

    void disconnectSignsOutAndClosesThePanel()
    {
        openSettings();
        click(item(QStringLiteral("disconnectButton")));
        QTRY_VERIFY(!item(QStringLiteral("SettingsOverlay")));
        QTRY_VERIFY(h->journal->contains(QStringLiteral("signOut")));
    }

    void theDiagnosticsAlertShowsTheOutcome()
    {
        openSettings();
        NotificationCenter::defaultCenter().post(
            DiagnosticReportService::statusChangedNotification,
            QVariant::fromValue(DiagnosticReportStatus::failed(DiagnosticReportService::uploadFailedReason)));
        QTRY_VERIFY(popupOpen(window, "DiagnosticsAlert"));
        QCOMPARE(item(QStringLiteral("diagnosticsMessage"))->property("text").toString(),
                 QStringLiteral("Couldn't send diagnostics: Could not upload diagnostics. Please try again."));
        QVERIFY(!shownWithText(window->contentItem(), QStringLiteral("Diagnostics")).isEmpty());
        save(QStringLiteral("settings-diagnostics-alert"));
        click(item(QStringLiteral("diagnosticsOk")));
        QTRY_VERIFY(!popupOpen(window, "DiagnosticsAlert"));
        QVERIFY(!controller()->showDiagnosticAlert());
    }

    void fifteenTapsOnTheVersionLineShowTheResult()
    {
        openSettings();
        QQuickItem *versionLine = item(QStringLiteral("versionLine"));
        for (int i = 0; i < 15; ++i)
            click(versionLine);
        QTRY_VERIFY(popupOpen(window, "CrashTestResult"));
        // The harness starts no crash-report client, so nothing was sent and the dialog says so.
        QCOMPARE(item(QStringLiteral("crashTestMessage"))->property("text").toString(),
                 controller()->crashTestResultMessage());
        QVERIFY(controller()->crashTestResultMessage().endsWith(QStringLiteral("Event ID: none")));
        save(QStringLiteral("settings-crash-test"));
        click(item(QStringLiteral("crashTestOk")));
        QTRY_VERIFY(!popupOpen(window, "CrashTestResult"));
    }
};

QTEST_MAIN(TestSettingsPanel)
#include "tst_settingspanel.moc"
