/*
 * Drives the settings panel in a real window through the controllers that AppHarness supplies,
 * clicking items found by object name. A test starts with openSettings(), which builds harness,
 * engine and window in that order, or with a small QML window of its own. Results are read at both
 * ends: in the drawn items, and in the controller, the stored defaults or the calls the harness
 * recorded. QML reacts over turns of the event loop, so effects of a click or resize are mostly
 * polled for. cleanup() takes everything down and clears the stored consent, so no test inherits
 * another's state.
 */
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

#include <QFontMetricsF>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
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
    // An invisible item ends the walk for its whole subtree, so texts in closed sheets are not
    // counted. The match is on the complete text: "Diagnostics" does not find "Share diagnostics
    // and analytics".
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
    // The QML objects use what the harness registers, so the engine must be destroyed before the
    // harness.
    std::unique_ptr<AppHarness> h;
    std::unique_ptr<QQmlApplicationEngine> engine;
    // Not owned: it is the root object, whose parent is the engine. It dangles once the engine is
    // gone, hence the reset in cleanup().
    QQuickWindow *window = nullptr;

    // Needs an open window. Gives null when no item of that name exists at the moment, which the
    // tests also use to check that something was unloaded.
    QQuickItem *item(const QString &name) const { return itemNamed(window->contentItem(), name); }

    // Clicks the middle of the item through the window, as a user would, so whatever lies on top
    // there gets the click. The item must therefore be scrolled into view first.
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

    // Read afresh from the sheet's QML property at each call, because the controller comes and
    // goes with the sheet. Null while the panel is closed.
    SettingsSheetController *controller() const
    {
        QQuickItem *sheet = item(QStringLiteral("SettingsSheet"));
        return sheet ? sheet->property("controller").value<SettingsSheetController *>() : nullptr;
    }

    // Searches the QObject tree by object name instead of the visual items that item() walks. A
    // popup that does not exist counts as closed.
    static bool popupOpen(QQuickWindow *window, const char *name)
    {
        const QObject *popup = window->findChild<QObject *>(QLatin1String(name));
        return popup && popup->property("opened").toBool();
    }

    void openSettings()
    {
        h = std::make_unique<AppHarness>(QString());
        // Must come before the component is compiled, since the QML below looks its types up at
        // that point.
        h->app->registerWithQml();
        engine = std::make_unique<QQmlApplicationEngine>();
        // Installed before any QML loads, so that the engine has the factory in place before it
        // could need a network manager.
        NoNetworkAccessManagerFactory::install(*engine);
        QQmlComponent component(engine.get());
        component.setData(windowViewQml, QUrl(QStringLiteral("qrc:/test/View.qml")));
        QObject *root = component.create();
        QVERIFY2(root, qPrintable(component.errorString()));
        // create() hands the object to the caller. With the engine as parent, engine.reset()
        // deletes the window too.
        root->setParent(engine.get());
        window = qobject_cast<QQuickWindow *>(root);
        QVERIFY(window && QTest::qWaitForWindowExposed(window));
        auto *view = item(QStringLiteral("MainWindowView"));
        QVERIFY(view);
        // Opens the panel through the main window's controller, without a click. The sheet is then
        // polled for, as it need not exist when the call returns.
        view->property("controller").value<MainWindowController *>()->setShowSettings(true);
        QTRY_VERIFY(item(QStringLiteral("SettingsSheet")));
        QVERIFY(controller());
    }

private slots:
    void init()
    {
        // Fixes the version, so that the last entry of panelTexts holds whatever the build's own
        // version is.
        BundleInfo::overrideForTesting(QVariantMap{{BundleInfo::shortVersionKey, QStringLiteral("2.4.0")}});
    }

    void cleanup()
    {
        // Engine first, then harness: bindings still alive in the window could otherwise reach
        // controllers already deleted.
        engine.reset();
        h.reset();
        window = nullptr;
        // theSwitchStoresTheConsent leaves false behind. Without this removal a later opening
        // would start with the switch off.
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
            // Exactly one match is required: zero means the text is missing or hidden, two means
            // it is drawn twice.
            QVERIFY2(shown.size() == 1, qPrintable(text));
            // Plain text keeps Qt from reading markup into a string, which the automatic format
            // would do for anything that looks like tags.
            QCOMPARE(shown.constFirst()->property("textFormat").toInt(), int(Qt::PlainText));
        }
        // Nothing is stored at this point, so this also checks that consent is on by default.
        QVERIFY(item(QStringLiteral("collectionSwitch"))->property("checked").toBool());
        save(QStringLiteral("settings-panel"));
    }

    void theSwitchStoresTheConsent()
    {
        openSettings();
        click(item(QStringLiteral("collectionSwitch")));
        QTRY_VERIFY(!controller()->collectionEnabled());
        // Compares with a stored false. A key that was merely removed would give an invalid
        // QVariant and fail, which matters because an absent key reads as consent given.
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
        // The sheet exists from the start and is only hidden, so the same pointer serves for the
        // whole test.
        QVERIFY(sheet && !sheet->isVisible());
        // An empty list here lets the later comparisons name the complete call history, so an
        // extra or repeated call fails them.
        QVERIFY(h->shell->calls.isEmpty());

        // The overlay is known here only as a QQuickItem, so the signal has to be named as a
        // string and is resolved at run time.
        QSignalSpy requested(overlay, SIGNAL(addDeviceRequested()));
        click(item(QStringLiteral("addDeviceButton")));
        QCOMPARE(requested.size(), 1);
        QTRY_VERIFY(sheet->isVisible());
        QCOMPARE(h->shell->calls, QStringList{"startDevicePairing"});
        save(QStringLiteral("settings-add-device"));

        // A click inside the sheet must not fall through to the area beside it, which would close
        // the sheet.
        click(sheet);
        QVERIFY(sheet->isVisible());
        // A point near the window's top left corner, outside the centred sheet.
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(8, 8));
        QTRY_VERIFY(!sheet->isVisible());
        QVERIFY(item(QStringLiteral("SettingsOverlay")));
        // Still the one call: closing this way sends no resetDevicePairing, unlike "Done" in
        // sheetsScrollDownToTheSmallestWindow.
        QCOMPARE(h->shell->calls, QStringList{"startDevicePairing"});
    }

    // The panel and the add-device sheet fit the window down to its smallest size and scroll
    // inside themselves; the sheet's "Done" always stays in reach.
    void sheetsScrollDownToTheSmallestWindow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("950x700") << QSize(950, 700);
        QTest::newRow("720x480") << QSize(720, 480);
    }

    void sheetsScrollDownToTheSmallestWindow()
    {
        QFETCH(QSize, size);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        openSettings();
        window->resize(size);
        // The window system may apply the new size later, and everything below measures against
        // it.
        QTRY_COMPARE(window->size(), size);
        const QRectF shown(QPointF(0, 0), QSizeF(size));
        // Item rectangles are mapped to scene coordinates, the same ones as the window's
        // rectangle, so that items from different parents can be compared.
        const auto sceneRect = [](QQuickItem *it) { return it->mapRectToScene(QRectF(0, 0, it->width(), it->height())); };

        QQuickItem *panel = item(QStringLiteral("settingsPanel"));
        QVERIFY(panel);
        QTRY_VERIFY(shown.contains(sceneRect(panel)));
        save(QStringLiteral("settings-panel-") + tag);
        // The panel's end (the version line) is reached by scrolling inside it.
        QQuickItem *scroller = item(QStringLiteral("settingsScroller"));
        QVERIFY(scroller);
        // The furthest scroll position is content height less visible height: 600 of content in a
        // 400 high view gives 200. When all of it fits the difference is negative, and qMax keeps
        // the position at 0.
        scroller->setProperty("contentY", qMax(0.0, scroller->property("contentHeight").toReal() - scroller->height()));
        QTRY_VERIFY(sceneRect(panel).contains(sceneRect(item(QStringLiteral("versionLine")))));
        // Back to the top, because click() aims at where the button is now and would miss it if it
        // were scrolled away.
        scroller->setProperty("contentY", 0);

        click(item(QStringLiteral("addDeviceButton")));
        QQuickItem *sheet = item(QStringLiteral("AddDeviceSheet"));
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->isVisible());
        // Puts the pairing straight into the phase where a code is shown. No device answers here,
        // and the button reads "Done" only from then on.
        h->shell->setPairingState(DevicePairingState{DevicePairingState::Phase::CodeReady, QStringLiteral("p1"),
                                                      QStringLiteral("482913"), std::nullopt});
        // The panel has a button of the same name, so the search starts at the sheet.
        QQuickItem *done = itemNamed(sheet, QStringLiteral("addDeviceButton"));
        QVERIFY(done);
        QTRY_COMPARE(done->property("text").toString(), QStringLiteral("Done"));
        QVERIFY(shown.contains(sceneRect(sheet)));
        QVERIFY(sceneRect(sheet).contains(sceneRect(done)));
        save(QStringLiteral("add-device-") + tag);

        // What does not fit scrolls above the button: the steps come into view.
        QQuickItem *content = itemNamed(sheet, QStringLiteral("addDeviceScroller"));
        QVERIFY(content);
        const qreal overflow = content->property("contentHeight").toReal() - content->height();
        // At 480 high the steps must overflow, or the scroll check would prove nothing. At 700
        // they may fit or not, so nothing is demanded there.
        if (size.height() < 700)
            QVERIFY(overflow > 0);
        content->setProperty("contentY", qMax(0.0, overflow));
        if (overflow > 0)
            save(QStringLiteral("add-device-") + tag + QStringLiteral("-scrolled"));

        click(done);
        QTRY_VERIFY(!sheet->isVisible());
        // "Done" ends the pairing as well as the sheet, hence the second call.
        QCOMPARE(h->shell->calls, (QStringList{"startDevicePairing", "resetDevicePairing"}));
    }

    void disconnectSignsOutAndClosesThePanel()
    {
        openSettings();
        click(item(QStringLiteral("disconnectButton")));
        // Waits for the overlay to be gone from the item tree, not just hidden.
        QTRY_VERIFY(!item(QStringLiteral("SettingsOverlay")));
        QTRY_VERIFY(h->journal->contains(QStringLiteral("signOut")));
    }

    void theDiagnosticsAlertShowsTheOutcome()
    {
        openSettings();
        // Posted straight to the notification centre, so no report is collected or uploaded. The
        // panel must be open already, because its controller is what listens.
        NotificationCenter::defaultCenter().post(
            DiagnosticReportService::statusChangedNotification,
            QVariant::fromValue(DiagnosticReportStatus::failed(DiagnosticReportService::uploadFailedReason)));
        QTRY_VERIFY(popupOpen(window, "DiagnosticsAlert"));
        QCOMPARE(item(QStringLiteral("diagnosticsMessage"))->property("text").toString(),
                 QStringLiteral("Couldn't send diagnostics: Could not upload diagnostics. Please try again."));
        // The title is looked for in the whole window, since the alert is not part of the panel.
        QVERIFY(!shownWithText(window->contentItem(), QStringLiteral("Diagnostics")).isEmpty());
        save(QStringLiteral("settings-diagnostics-alert"));
        click(item(QStringLiteral("diagnosticsOk")));
        QTRY_VERIFY(!popupOpen(window, "DiagnosticsAlert"));
        // The popup's closing has to reach the controller too; a flag left set would disagree with
        // what is on screen.
        QVERIFY(!controller()->showDiagnosticAlert());
    }

    void fifteenTapsOnTheVersionLineShowTheResult()
    {
        openSettings();
        QQuickItem *versionLine = item(QStringLiteral("versionLine"));
        // These taps run on the real clock, and the fifteenth must come within five seconds of the
        // first for the gesture to fire.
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

    // An alert widens rather than break a word: the crash test's event id stays whole.
    void anEventIdIsNeverBroken()
    {
        const QString eventId = QStringLiteral("6f1c2a9be0d34f7c8a5b1e2d3c4f5a6b");
        // Declared before the root object, so it is destroyed after it.
        QQmlEngine qml;
        // Shows the alert alone, with no harness or controller behind it. itemPrefix supplies the
        // start of the object names, giving "crashTestMessage". The doubled backslash leaves an
        // escape for QML to turn into the line break.
        const QByteArray source = "import QtQuick\nimport QtQuick.Window\nimport Kestrel9.Theme\nimport Kestrel9.App\n"
                                  "Window { width: 720; height: 480; visible: true; color: Theme.background\n"
                                  "    ShellAlert { itemPrefix: 'crashTest'; wanted: true; title: 'Crash reporting'\n"
                                  "        message: 'The handled test exception was sent to crash reporting.\\nEvent ID: "
            + eventId.toLatin1() + "' } }\n";
        const auto root = createFromQml(qml, source);
        auto *alertWindow = qobject_cast<QQuickWindow *>(root.get());
        QVERIFY(alertWindow && QTest::qWaitForWindowExposed(alertWindow));
        QQuickItem *message = nullptr;
        // The lookup is repeated at each poll, since the message may not exist yet on the first
        // tries.
        QTRY_VERIFY((message = itemNamed(alertWindow->contentItem(), QStringLiteral("crashTestMessage"))) && message->isVisible());
        const QFontMetricsF metrics(message->property("font").value<QFont>());
        // Measured with the message's own font: if the 32 characters are no wider than the item,
        // the id fits on one line and needs no break.
        QVERIFY2(metrics.horizontalAdvance(eventId) <= message->width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(metrics.horizontalAdvance(eventId)).arg(message->width())));
        // The widening has a limit: the text must still be narrower than the 720 pixel window.
        QVERIFY(message->width() < alertWindow->width());
        QTest::qWait(300); // the alert's transition, for the picture only
        QVERIFY(!saveArtefact(alertWindow->grabWindow(), QStringLiteral("settings-crash-test-event-id.png")).isEmpty());
    }
};

QTEST_MAIN(TestSettingsPanel)
#include "tst_settingspanel.moc"
