/*
 * Exercises SettingsSheetController and the tap gesture directly, with injected functions in place
 * of the app. makeController() wires the actions and signals to one journal, so a test can check
 * what happened and in which order, while `now` stands still until a test moves it. The controller
 * holds a plain pointer to `telemetry`, so a test that needs another TelemetryManager must replace
 * it before making the controller. Most checks read the result directly after the call; only those
 * that involve a server or the install's identity wait.
 */
#include "app/HandledErrorTest.h"
#include "app/HiddenTapGesture.h"
#include "app/SettingsSheetController.h"
#include "core/BundleInfo.h"
#include "platform/NotificationCenter.h"
#include "support/DiagnosticReportService.h"
#include "telemetry/HttpCrashReportClient.h"
#include "updates/VersionPolicyManager.h"

#include "AwaitTask.h"
#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "RegistrarTestSetup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using Clock = HiddenTapGesture::Clock;
using Status = DiagnosticReportStatus;

// Lets the optionals be columns of test data: QtTest carries them in a QVariant, which needs a
// declared metatype.
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Written as the install's identity, then expected unchanged in the registrar's request header.
const QString clientId = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
const QString person = QStringLiteral("@person:example.test");

// The values come back in the results: the identifier as "bundle_id" in the crash report, the
// version in the version line.
QVariantMap bundle()
{
    return {{BundleInfo::identifierKey, QStringLiteral("org.example.k9")},
            {BundleInfo::shortVersionKey, QStringLiteral("2.4.0")},
            {BundleInfo::appEnvKey, QStringLiteral("staging")}};
}

} // namespace

// The settings panel's decisions, without a window: the tap gestures on an injected clock, the
// diagnostics alert fed by the report service's notifications, the consent switch as the registrar
// sees it, Disconnect's order, and the handled-error report as the crash-report server receives it.
class TestSettingsSheet : public QObject
{
    Q_OBJECT

    TestHome home;
    // Built from `home`, so it must stay declared after it: members are constructed in declaration
    // order.
    RegistrarTestSetup setup{home};
    // 100 s past the clock's zero point, which leaves room for series that began before it: 5001
    // ms earlier is still 94.999 s.
    Clock::time_point start = Clock::time_point(100s);
    // The controllers and gestures read this member through a lambda at each tap, so assigning to
    // it moves time for those already made.
    Clock::time_point now = start;
    // Shared by all the callbacks below, so comparing the list checks order and absence as well as
    // presence.
    QStringList journal;
    // Shared with the TelemetryManager, so that a test can read the recorded events afterwards.
    std::shared_ptr<RecordingAnalytics> analytics;
    std::unique_ptr<TelemetryManager> telemetry;

    std::unique_ptr<SettingsSheetController> makeController(std::optional<QString> userId = std::nullopt)
    {
        SettingsSheetController::Dependencies dependencies;
        dependencies.telemetry = telemetry.get();
        dependencies.disconnect = [this] { journal.append(QStringLiteral("disconnect")); };
        dependencies.startDiagnostics = [this] { journal.append(QStringLiteral("diagnostics")); };
        // Captures a copy, because the parameter is gone by the time the controller asks for the
        // user.
        dependencies.userId = [userId] { return userId; };
        dependencies.now = [this] { return now; };
        auto controller = std::make_unique<SettingsSheetController>(std::move(dependencies));
        // The test object and the controller live on one thread, so the slot runs inside the emit
        // and the entry lands in the journal at its true place.
        connect(controller.get(), &SettingsSheetController::closeRequested, this,
                [this] { journal.append(QStringLiteral("close")); });
        connect(controller.get(), &SettingsSheetController::addDeviceRequested, this,
                [this] { journal.append(QStringLiteral("add device")); });
        return controller;
    }

    // `count` taps spread evenly from `start` to `start + last`.
    void tapSpread(const std::function<void()> &tap, int count, std::chrono::milliseconds last)
    {
        for (int i = 0; i < count; ++i) {
            // Multiplying before dividing puts the last tap exactly on `last`: ten taps over 5000
            // ms fall at 0, 555, 1111 and so on, and the tenth at 5000 * 9 / 9 = 5000. A single
            // tap stays at `start`, which also avoids dividing by zero.
            now = start + (count > 1 ? last * i / (count - 1) : 0ms);
            tap();
        }
    }

    // Callers check the alert on the next line without waiting, so they count on delivery within
    // the call.
    static void post(const QVariant &object)
    {
        NotificationCenter::defaultCenter().post(DiagnosticReportService::statusChangedNotification, object);
    }

private slots:
    void init()
    {
        now = start;
        journal.clear();
        analytics = std::make_shared<RecordingAnalytics>();
        // No crash-report client by default. withoutCrashReportingNothingIsClaimedSent depends on
        // that; theTestErrorReachesCrashReporting supplies its own.
        telemetry = std::make_unique<TelemetryManager>(analytics, nullptr);
        BundleInfo::overrideForTesting(bundle());
    }

    void cleanup()
    {
        // Released first, so that no TelemetryManager is alive when the setup is finished.
        telemetry.reset();
        setup.finish();
    }

    void registerTapCountsFromTheSeriesStart_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<std::optional<int>>("startedMsAgo");
        QTest::addColumn<int>("expectedCount");
        QTest::addColumn<bool>("startsNow");

        QTest::newRow("first tap") << 0 << std::optional<int>() << 1 << true;
        QTest::newRow("within the window") << 3 << std::optional(4999) << 4 << false;
        // The window includes its end: at 5000 ms the fifteenth tap still counts, one millisecond
        // later it becomes tap one of a new series.
        QTest::newRow("exactly at the window's end") << 14 << std::optional(5000) << 15 << false;
        QTest::newRow("just past the window") << 14 << std::optional(5001) << 1 << true;
        QTest::newRow("same instant") << 1 << std::optional(0) << 2 << false;
    }

    void registerTapCountsFromTheSeriesStart()
    {
        QFETCH(int, count);
        QFETCH(std::optional<int>, startedMsAgo);
        QFETCH(int, expectedCount);
        QFETCH(bool, startsNow);

        // The start stays empty for the "first tap" row, the state before any tap.
        HiddenTapGesture::Series series{count, std::nullopt};
        if (startedMsAgo)
            series.startedAt = now - std::chrono::milliseconds(*startedMsAgo);
        const HiddenTapGesture::Series next = HiddenTapGesture::registerTap(series, now);
        QCOMPARE(next.count, expectedCount);
        QVERIFY(next.startedAt);
        // A tap that counts leaves the start where it was. The window is measured from the first
        // tap and does not slide along with later ones.
        QCOMPARE(*next.startedAt, startsNow ? now : *series.startedAt);
    }

    void tapsOneSecondApartNeverPassSix()
    {
        // Ten is well above what this pace can reach, so no tap may return true.
        HiddenTapGesture gesture(10, [this] { return now; });
        int highest = 0;
        for (int i = 0; i < 40; ++i) {
            now = start + std::chrono::seconds(i);
            QVERIFY(!gesture.tap());
            highest = std::max(highest, gesture.series().count);
        }
        // The taps at 0 to 5 s make six, the last exactly on the window's end. The tap at 6 s
        // starts again at one, and so on through all forty.
        QCOMPARE(highest, 6);
    }

    void privacyTapsStartDiagnostics_data()
    {
        QTest::addColumn<int>("taps");
        QTest::addColumn<int>("lastTapMs");
        QTest::addColumn<int>("reports");

        QTest::newRow("nine quick taps") << 9 << 2000 << 0;
        QTest::newRow("ten quick taps") << 10 << 2000 << 1;
        QTest::newRow("ten, the last exactly 5.0 s after the first") << 10 << 5000 << 1;
        // The tenth tap falls outside the window and opens a new series, so the nine before it are
        // lost.
        QTest::newRow("ten, the last just after 5 s") << 10 << 5001 << 0;
        // The tenth tap fires and clears the series; the nine left over are one short of a second
        // report.
        QTest::newRow("nineteen: the series starts over after firing") << 19 << 4000 << 1;
        QTest::newRow("twenty: two full series") << 20 << 4000 << 2;
        // Thirty taps over 29000 ms are 1000 ms apart, the pace that never gets past six.
        QTest::newRow("one second apart") << 30 << 29000 << 0;
    }

    void privacyTapsStartDiagnostics()
    {
        QFETCH(int, taps);
        QFETCH(int, lastTapMs);
        QFETCH(int, reports);

        const auto controller = makeController();
        tapSpread([&] { controller->tapPrivacy(); }, taps, std::chrono::milliseconds(lastTapMs));
        QCOMPARE(journal.count(QStringLiteral("diagnostics")), reports);
        // Starting a report opens no alert; the service's statuses do.
        QVERIFY(!controller->showDiagnosticAlert());
    }

    void versionLineTapsSendTheTestError_data()
    {
        QTest::addColumn<int>("taps");
        QTest::addColumn<int>("lastTapMs");
        QTest::addColumn<bool>("fires");

        QTest::newRow("fourteen quick taps") << 14 << 3000 << false;
        QTest::newRow("fifteen, the last exactly 5.0 s after the first") << 15 << 5000 << true;
        QTest::newRow("fifteen, the last after 5 s") << 15 << 5001 << false;
        // Ten would be enough for the privacy gesture, so this row tells the two thresholds apart.
        QTest::newRow("ten do not reach it") << 10 << 1000 << false;
    }

    void versionLineTapsSendTheTestError()
    {
        QFETCH(int, taps);
        QFETCH(int, lastTapMs);
        QFETCH(bool, fires);

        const auto controller = makeController();
        QSignalSpy shown(controller.get(), &SettingsSheetController::crashTestResultChanged);
        tapSpread([&] { controller->tapVersionLine(); }, taps, std::chrono::milliseconds(lastTapMs));
        QCOMPARE(controller->showCrashTestResult(), fires);
        // The change is announced once when the result appears, and not at all by taps that lead
        // nowhere.
        QCOMPARE(shown.size(), fires ? 1 : 0);
        // Taps here must not start a diagnostics report or close the panel.
        QVERIFY(journal.isEmpty());
    }

    void statusTextsOfTheAlert_data()
    {
        QTest::addColumn<QVariant>("object");
        QTest::addColumn<std::optional<QString>>("text");

        // No text means that the status opens no alert.
        const auto none = std::optional<QString>();
        QTest::newRow("succeeded: the address is not shown")
            << QVariant::fromValue(Status::succeeded("https://files.example/abc"))
            << std::optional<QString>(SettingsSheetController::diagnosticsThanksText);
        QTest::newRow("failed")
            << QVariant::fromValue(Status::failed(DiagnosticReportService::uploadFailedReason))
            << std::optional<QString>("Couldn't send diagnostics: Could not upload diagnostics. Please try again.");
        QTest::newRow("idle") << QVariant::fromValue(Status::idle()) << none;
        QTest::newRow("collecting") << QVariant::fromValue(Status::collecting()) << none;
        QTest::newRow("encrypting") << QVariant::fromValue(Status::encrypting()) << none;
        QTest::newRow("uploading") << QVariant::fromValue(Status::uploading()) << none;
        // A notification may come without an object; that is ignored like a status still in
        // progress.
        QTest::newRow("no object") << QVariant() << none;
        // A string is not taken for a status, even though it reads like a failed one.
        QTest::newRow("an object that is no status") << QVariant(QStringLiteral("failed(x)")) << none;
    }

    void statusTextsOfTheAlert()
    {
        QFETCH(QVariant, object);
        QFETCH(std::optional<QString>, text);
        QCOMPARE(SettingsSheetController::diagnosticAlertText(object), text);
    }

    void statusNotificationsOpenTheAlertWhileThePanelIsShown()
    {
        // Posted while no panel exists: gone.
        post(QVariant::fromValue(Status::failed(QStringLiteral("earlier"))));
        const auto controller = makeController();
        QVERIFY(!controller->showDiagnosticAlert());
        // The message already has a text before any outcome arrives, although the alert is closed.
        QCOMPARE(controller->diagnosticAlertMessage(), QStringLiteral("Sending diagnostics…"));

        // Statuses of a report under way leave the alert closed; only success or failure opens it.
        post(QVariant::fromValue(Status::collecting()));
        post(QVariant::fromValue(Status::uploading()));
        QVERIFY(!controller->showDiagnosticAlert());

        post(QVariant::fromValue(Status::succeeded(QStringLiteral("https://files.example/abc"))));
        QVERIFY(controller->showDiagnosticAlert());
        QCOMPARE(controller->diagnosticAlertMessage(), SettingsSheetController::diagnosticsThanksText);
        controller->dismissDiagnosticAlert();
        QVERIFY(!controller->showDiagnosticAlert());

        // Dismissing closes the alert for that outcome only: the next one opens it again with its
        // own text.
        post(QVariant::fromValue(Status::failed(QStringLiteral("Could not collect diagnostics"))));
        QVERIFY(controller->showDiagnosticAlert());
        QCOMPARE(controller->diagnosticAlertMessage(),
                 QStringLiteral("Couldn't send diagnostics: Could not collect diagnostics. Please try again."));
    }

    void disconnectSignsOutBeforeClosing()
    {
        const auto controller = makeController();
        controller->disconnect();
        // The order is the point: "disconnect" must be recorded before "close".
        QCOMPARE(journal, (QStringList{"disconnect", "close"}));
        journal.clear();
        controller->addDevice();
        // Adding a device leaves the panel open, so no "close" follows.
        QCOMPARE(journal, QStringList{"add device"});
    }

    void eachOpeningReadsTheStoredConsent_data()
    {
        QTest::addColumn<std::optional<bool>>("stored");
        QTest::addColumn<bool>("shown");
        // No stored choice reads as consent given.
        QTest::newRow("never chosen") << std::optional<bool>() << true;
        QTest::newRow("on") << std::optional(true) << true;
        QTest::newRow("off") << std::optional(false) << false;
    }

    void eachOpeningReadsTheStoredConsent()
    {
        QFETCH(std::optional<bool>, stored);
        QFETCH(bool, shown);
        // Skipped for "never chosen", so that the key is really absent and not stored as some
        // default.
        if (stored)
            UserDefaults::standard().setValue(TelemetryManager::collectionEnabledKey, *stored);
        // The controller is made after the value is stored, and is expected to show it without any
        // further call.
        QCOMPARE(makeController()->collectionEnabled(), shown);
    }

    // Switched off, the consent is stored and the next registrar call goes without the client id.
    void theSwitchWithdrawsTheClientIdFromTheRegistrar()
    {
        FakeRegistrar *registrar = setup.start(bundle());
        QVERIFY(registrar);
        InstallIdentity::writeClientId(clientId);
        // Replaced before the policy manager and the controller are given it; both would otherwise
        // be left with the instance from init().
        telemetry = RegistrarTestSetup::telemetry(analytics, true);
        VersionPolicyManager policy(*telemetry);
        registrar->script("POST", FakeRegistrar::versionPath, {FakeRegistrar::answer(200, {{"action", "ok"}})});
        // Makes a new version check each time and reads the latest request. After the first call
        // the list is never empty, so an empty result then means a request without the header. Had
        // no new request gone out, the earlier one would be last and its id would show up.
        const auto sentClientId = [&]() -> std::optional<QByteArray> {
            awaitTask(policy.checkVersionPolicy());
            const auto requests = registrar->requests("POST", FakeRegistrar::versionPath);
            if (requests.isEmpty() || !requests.last().headers.contains("x-client-id"))
                return std::nullopt;
            return requests.last().header("X-Client-Id");
        };
        // Shows that the id is sent while consent is on; without this the later absence would
        // prove nothing.
        QCOMPARE(sentClientId(), std::optional(clientId.toUtf8()));

        const auto controller = makeController();
        QVERIFY(controller->collectionEnabled());
        QSignalSpy changed(controller.get(), &SettingsSheetController::collectionEnabledChanged);
        controller->setCollectionEnabled(false);
        // One change gives one signal, which is what the QML switch follows.
        QCOMPARE(changed.size(), 1);
        QVERIFY(!controller->collectionEnabled());
        // Stored at once, so the next opening and the next start see it.
        QCOMPARE(UserDefaults::standard().value(TelemetryManager::collectionEnabledKey), QVariant(false));
        QCOMPARE(sentClientId(), std::nullopt);
        // The withdrawal itself is still recorded as an event, once, with the new value.
        const auto events = analytics->named(QStringLiteral("telemetry_preference_changed"));
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.constFirst().properties.value("enabled"), QVariant(false));

        // Switched on again, the install's client id goes along again (telemetry may have renewed it).
        controller->setCollectionEnabled(true);
        QCOMPARE(UserDefaults::standard().value(TelemetryManager::collectionEnabledKey), QVariant(true));
        // Identifying the install goes on after setCollectionEnabled returns, and the id must be
        // settled before the next request is made.
        QVERIFY(waitUntil([&] { return !telemetry->isIdentifyingInstall(); }));
        // Checks only that an id is sent, since it need not equal `clientId` any more.
        QVERIFY(sentClientId().has_value());
    }

    void theTestErrorReachesCrashReporting_data()
    {
        QTest::addColumn<std::optional<QString>>("userId");
        QTest::addColumn<QString>("contextUser");
        QTest::newRow("signed in") << std::optional(person) << person;
        // A missing user is reported as the word "none", so the field is present in either case.
        QTest::newRow("no signed-in user") << std::optional<QString>() << "none";
    }

    void theTestErrorReachesCrashReporting()
    {
        QFETCH(std::optional<QString>, userId);
        QFETCH(QString, contextUser);

        FakeHttpServer server;
        QVERIFY(server.listen());
        auto crashReports = std::make_shared<HttpCrashReportClient>(home.path() + QStringLiteral("/crash-reports"));
        // Must happen before makeController(), which copies the pointer.
        telemetry = std::make_unique<TelemetryManager>(analytics, crashReports);
        LogCapture log;
        // The server picks its port when it starts listening, so the address can only be put
        // together here.
        configureTelemetryNow(*telemetry,
            QJsonObject{{"crashReportDsn", QStringLiteral("http://key@127.0.0.1:%1/report").arg(server.port())}});
        QVERIFY(telemetry->crashReportsStarted());

        const auto controller = makeController(userId);
        tapSpread([&] { controller->tapVersionLine(); }, 15, 3000ms);
        // The result shows as soon as the gesture fires, without waiting for the report to arrive;
        // the request is polled for below.
        QVERIFY(controller->showCrashTestResult());
        QTRY_COMPARE(server.requests("POST", "/report").size(), 1);

        const QJsonObject report = QJsonDocument::fromJson(server.requests("POST", "/report").constFirst().body).object();
        const QString eventId = report.value("event_id").toString();
        QVERIFY(!eventId.isEmpty());
        // The id shown to the user must be the one in the report received, or it could not be used
        // to find that report.
        QCOMPARE(controller->crashTestResultMessage(),
                 QStringLiteral("The handled test exception was sent to crash reporting.\nEvent ID: ") + eventId);
        QCOMPARE(report.value("level").toString(), QStringLiteral("error"));
        QCOMPARE(report.value("exception").toObject(),
                 (QJsonObject{{"type", "CrashReportTestError"},
                              {"value", "Simulated handled exception from hidden kestrel9 settings test"}}));
        // Whole objects are compared, so an extra tag fails as much as a missing one. The same
        // goes for the exception and the two contexts.
        QCOMPARE(report.value("tags").toObject(),
                 (QJsonObject{{"source", "settings_hidden_test"}, {"test_type", "handled_exception"}}));
        const QJsonObject contexts = report.value("contexts").toObject();
        QCOMPARE(contexts.value("hidden_test").toObject(),
                 (QJsonObject{{"bundle_id", "org.example.k9"}, {"user_id", contextUser}}));
        QCOMPARE(contexts.value("extra").toObject(),
                 (QJsonObject{{"error_reflection", "CrashReportTestError.simulatedFailure"}}));
        // Other breadcrumbs may have been left earlier; the test's own is the last before the
        // error.
        const QJsonObject crumb = report.value("breadcrumbs").toArray().last().toObject();
        QCOMPARE(crumb.value("category").toString(), HandledErrorTest::breadcrumbCategory);
        QCOMPARE(crumb.value("level").toString(), QStringLiteral("info"));
        QCOMPARE(crumb.value("message").toString(), HandledErrorTest::breadcrumbMessage);
        QVERIFY(!report.value("stacktrace").toArray().isEmpty());

        controller->dismissCrashTestResult();
        QVERIFY(!controller->showCrashTestResult());
    }

    void withoutCrashReportingNothingIsClaimedSent()
    {
        // A user is signed in, to show that the outcome depends on the client alone.
        const auto controller = makeController(person);
        tapSpread([&] { controller->tapVersionLine(); }, 15, 1000ms);
        // The gesture still answers with a dialog, but the text must say that nothing was sent and
        // give no event id.
        QVERIFY(controller->showCrashTestResult());
        QCOMPARE(controller->crashTestResultMessage(),
                 QStringLiteral("Crash reporting is not running, so the handled test exception was not sent.\n"
                                "Event ID: none"));
    }

    void theVersionLineNamesTheVersion()
    {
        QCOMPARE(SettingsSheetController::versionLine(), QStringLiteral("kestrel9 v2.4.0"));
        // An empty bundle has no version, and the line falls back to "v0". init() puts the full
        // bundle back before the next test.
        BundleInfo::overrideForTesting(QVariantMap());
        QCOMPARE(SettingsSheetController::versionLine(), QStringLiteral("kestrel9 v0"));
    }
};

QTEST_MAIN(TestSettingsSheet)
#include "TelemetryReady.h"
#include "tst_settingssheet.moc"
