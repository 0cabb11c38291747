/*
 * Drives DiagnosticReportService through whole runs against a local fake HTTP host, with analytics
 * and crash clients that record what they receive. A run collects a bundle, encrypts it into a
 * container and uploads that, and a failure at one step ends it. Status notifications land in
 * `posted`, which tests compare with the expected sequence along with the analytics events, crash
 * sites and host requests. Host, telemetry and service are rebuilt for each test, while the crash
 * client, secret store and observer last for the whole class.
 */
#include "support/DiagnosticReportService.h"

#include "core/AppError.h"
#include "platform/FileSecretStore.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "telemetry/NonFatalReporter.h"
#include "telemetry/TelemetryManager.h"

#include "AwaitTask.h"
#include "FakeHttpServer.h"
#include "OpensslEnc.h"
#include "RecordingAnalytics.h"
#include "RecordingCrashReporting.h"
#include "TelemetryReady.h"
#include "TestHome.h"
#include "WaitUntil.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

using Status = DiagnosticReportStatus;
using namespace std::chrono_literals;

// QCOMPARE finds this overload by argument type and uses it to print both statuses on a mismatch.
// The returned buffer is heap memory that QtTest frees.
char *toString(const DiagnosticReportStatus &status)
{
    return QTest::toString(status.rendering());
}

namespace {

// Shared by the service settings and the openssl check, which must agree for decryption to work.
const QString passphrase = QStringLiteral("test-only-passphrase-7731");
// Must stay equal to the address inside the JSON that stored() answers with, since success is
// recognised by this value.
const QString fileUrl = QStringLiteral("https://files.example/d/kestrel9-diag.enc");

FakeHttpResponse stored()
{
    return FakeHttpResponse::json(200, R"({"files":[{"url":"https://files.example/d/kestrel9-diag.enc"}]})");
}

// The container inside a recorded upload body (between the part's head and the closing boundary).
QByteArray uploadedContainer(const FakeHttpRequest &request)
{
    // The first blank line ends the part's head, and adding 4 steps over its CRLF CRLF. If it is
    // found at offset 100, the container starts at 104.
    const qsizetype start = request.body.indexOf("\r\n\r\n") + 4;
    // Searches from the end because encrypted bytes can themselves contain this sequence, while
    // the closing boundary comes after all of them.
    const qsizetype end = request.body.lastIndexOf("\r\n--");
    return request.body.mid(start, end - start);
}

// Filler of an exact length for tests that check sizes or statuses. It is not JSON, so tests that
// read the bundle keep the real collector.
QByteArray bundleOf(qsizetype bytes)
{
    return QByteArray(bytes, 'j');
}

} // namespace

class TestDiagnosticReportService : public QObject
{
    Q_OBJECT

    TestHome home;
    std::unique_ptr<FakeHttpServer> host;
    std::shared_ptr<RecordingAnalytics> analytics;
    std::unique_ptr<TelemetryManager> telemetry;
    std::shared_ptr<RecordingCrashReporting> crashes;
    // Built from *telemetry without sharing its ownership, so it is declared after it and reset
    // before it.
    std::unique_ptr<DiagnosticReportService> service;
    QList<Status> posted;
    QMetaObject::Connection observer;
    // Called with each posted status, after it is recorded.
    std::function<void(const Status &)> onPosted;
    // Fake time given to NonFatalReporter. It moves on with every reading and carries over between
    // tests.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();

    QString uploadUrl() const { return host->baseUrl().toString() + "/upload"; }

    // Replaces the service made by init when a test needs other settings. A collector set earlier
    // is lost with the old service, so set it afterwards.
    void makeService(const DiagnosticsSettings &settings)
    {
        service = std::make_unique<DiagnosticReportService>(*telemetry, settings);
    }

    // Blocks in a nested event loop until the run ends, so statuses and requests can be checked on
    // the next line. A run that throws or takes over 30 seconds fails the test.
    void run() { awaitTask(service->runDiagnostics()); }

    QList<RecordingAnalytics::Event> completions() const { return analytics->named("diagnostic_completed"); }

    // Lists the sites in the order reported, so one comparison checks both which step failed and
    // that nothing else was reported.
    QStringList crashSites() const
    {
        QStringList sites;
        for (const auto &report : crashes->reports())
            sites.append(report.site());
        return sites;
    }

private slots:
    void initTestCase()
    {
        // Starting analytics reads the install identity from the keychain: a private one here.
        SecretStore::overrideForTesting(std::make_shared<FileSecretStore>(home.path() + "/keyring"));
        crashes = std::make_shared<RecordingCrashReporting>();
        NonFatalReporter::shared().setClient(crashes);
        // Each report an hour after the last: the same error in two tests is reported both times.
        NonFatalReporter::shared().setClock([this] { return now += std::chrono::hours(2); });
        // Registered under the notification's name and not for one service object, so it keeps
        // recording after makeService swaps the service.
        observer = NotificationCenter::defaultCenter().addObserver(
            DiagnosticReportService::statusChangedNotification, this,
            [this](const NotificationCenter::Notification &notification) {
                const Status status = notification.object.value<Status>();
                posted.append(status);
                if (onPosted)
                    onPosted(status);
            });
    }

    void cleanupTestCase()
    {
        // The notification centre, reporter and secret store are process-wide, so what this class
        // put into them is taken out again.
        NotificationCenter::removeObserver(observer);
        NonFatalReporter::shared().setClient(nullptr);
        SecretStore::overrideForTesting(nullptr);
    }

    void init()
    {
        host = std::make_unique<FakeHttpServer>();
        // The host must listen before uploadUrl is read for the settings, and telemetry must exist
        // before the service is built on it.
        QVERIFY(host->listen());
        analytics = std::make_shared<RecordingAnalytics>();
        telemetry = std::make_unique<TelemetryManager>(analytics, nullptr);
        configureTelemetryNow(*telemetry, QJsonObject{{"analyticsApiKey", "K"}});
        makeService({passphrase, uploadUrl()});
        posted.clear();
        onPosted = nullptr;
        crashes->clear();
    }

    void cleanup()
    {
        // Taken down in reverse order of use: the service first, then the telemetry it was given,
        // then the host it uploads to.
        service.reset();
        telemetry.reset();
        host.reset();
        // Undoes the consent choice made by withoutConsentTheReportStillGoesOut, also when that
        // test fails midway, so later tests record events again.
        UserDefaults::standard().remove(TelemetryManager::collectionEnabledKey);
    }

    void startsIdleWithItsOwnSession()
    {
        QCOMPARE(service->status(), Status::idle());
        // An uppercase UUID without braces. QUuid's own text form is lowercase.
        QVERIFY(QRegularExpression(R"(^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$)")
                    .match(service->sessionId())
                    .hasMatch());
        DiagnosticReportService other(*telemetry, {});
        QVERIFY(other.sessionId() != service->sessionId());
    }

    void successfulRunSendsTheSealedBundle()
    {
        host->enqueue("POST", "/upload", {stored()});
        run();

        QCOMPARE(posted,
                 (QList<Status>{Status::collecting(), Status::encrypting(), Status::uploading(),
                                Status::succeeded(fileUrl)}));
        QCOMPARE(service->status(), Status::succeeded(fileUrl));
        QCOMPARE(host->requests().size(), 1);
        const QByteArray container = uploadedContainer(host->requests().first());

        // Opens the container with the openssl program, not the project's own code, so a format
        // change that both sides of our code agreed on would still fail here. It needs openssl on
        // the PATH; if the program cannot run, exitCode stays -1.
        const OpensslEnc opened = OpensslEnc::decrypt(container, passphrase);
        QCOMPARE(opened.exitCode, 0);
        const QJsonObject meta = QJsonDocument::fromJson(opened.output).object().value("meta").toObject();
        QCOMPARE(meta.value("session_id").toString(), service->sessionId());

        QCOMPARE(analytics->named("diagnostic_started").size(), 1);
        QCOMPARE(analytics->named("diagnostic_started").first().properties.value("session_id").toString(),
                 service->sessionId());
        QCOMPARE(completions().size(), 1);
        const QVariantMap completed = completions().first().properties;
        QCOMPARE(completed.value("path").toString(), "uploaded");
        // Once encryption has succeeded, the size reported is that of the container as sent, not
        // of the plain bundle.
        QCOMPARE(completed.value("bundle_size_bytes").toLongLong(), container.size());
        QCOMPARE(completed.value("url").toString(), fileUrl);
        QCOMPARE(completed.value("session_id").toString(), service->sessionId());
        QVERIFY(completed.value("elapsed_ms").toLongLong() >= 0);
        QVERIFY(crashes->reports().isEmpty());
        // The completion is recorded before the final status is posted: started, completed.
        QCOMPARE(analytics->events.last().name, "diagnostic_completed");
    }

    void failedCollectionEndsTheRun()
    {
        // The collector throws in place of returning a bundle, so the run stops at its first step.
        service->setCollectorForTesting(
            [](const QString &) -> QByteArray { throw AppError::encode(QStringLiteral("diagnostic bundle JSON")); });
        run();

        QCOMPARE(posted, (QList<Status>{Status::collecting(), Status::failed("Could not collect diagnostics")}));
        QCOMPARE(crashSites(), QStringList{"DiagnosticReportService.collect"});
        QCOMPARE(completions().size(), 1);
        const QVariantMap completed = completions().first().properties;
        QCOMPARE(completed.value("path").toString(), "collect_failed");
        // No bundle was produced, so there is no size to report.
        QCOMPARE(completed.value("bundle_size_bytes").toLongLong(), 0);
        QVERIFY(!completed.contains("url"));
        QVERIFY(host->requests().isEmpty());
    }

    void missingPassphraseSendsNothing()
    {
        makeService({QString(), uploadUrl()});
        // A collector is set so that the bundle size is known and the missing passphrase is the
        // one thing that can fail.
        service->setCollectorForTesting([](const QString &) { return bundleOf(100); });
        run();

        QCOMPARE(posted,
                 (QList<Status>{Status::collecting(), Status::encrypting(),
                                Status::failed("Could not encrypt diagnostics")}));
        QCOMPARE(crashSites(), QStringList{"DiagnosticReportService.encrypt"});
        QCOMPARE(completions().first().properties.value("path").toString(), "encrypt_failed");
        // Encryption gave no container, so the size is that of the plain bundle, 100 bytes.
        QCOMPARE(completions().first().properties.value("bundle_size_bytes").toLongLong(), 100);
        QVERIFY(host->requests().isEmpty());
    }

    void failedUploadReportsTheContainerSize_data()
    {
        QTest::addColumn<bool>("addressConfigured");
        QTest::addColumn<int>("requests");
        // With no address the run still posts the uploading status and then fails, but no request
        // reaches the host.
        QTest::newRow("no upload address") << false << 0;
        QTest::newRow("the host fails") << true << 1;
    }

    void failedUploadReportsTheContainerSize()
    {
        QFETCH(bool, addressConfigured);
        QFETCH(int, requests);

        makeService({passphrase, addressConfigured ? uploadUrl() : QString()});
        service->setCollectorForTesting([](const QString &) { return bundleOf(4096); });
        // Queued for both rows; in the row without an address nothing asks for it.
        host->enqueue("POST", "/upload", {FakeHttpResponse::json(500, "{}")});
        run();

        QCOMPARE(posted,
                 (QList<Status>{Status::collecting(), Status::encrypting(), Status::uploading(),
                                Status::failed("Could not upload diagnostics")}));
        QCOMPARE(crashSites(), QStringList{"DiagnosticReportService.upload"});
        const QVariantMap completed = completions().first().properties;
        QCOMPARE(completed.value("path").toString(), "upload_failed");
        // AES-CBC pads 4096 bytes, already a multiple of 16, with a full extra block to 4112. The
        // 16-byte header of marker and salt that openssl enc expects brings it to 4128.
        QCOMPARE(completed.value("bundle_size_bytes").toLongLong(), 4128);
        QVERIFY(!completed.contains("url"));
        QCOMPARE(host->requests().size(), requests);
    }

    void startWhileWorkingDoesNothing()
    {
        // Asked again the moment the upload begins, and again once the host holds the request.
        onPosted = [this](const Status &status) {
            // Calls start from inside the service's own status notification, so the guard against
            // a second run must already hold at that point.
            if (status == Status::uploading())
                service->startDiagnostics();
        };
        connect(host.get(), &FakeHttpServer::requestReceived, this, [this] { service->startDiagnostics(); });
        // The delay keeps the first run waiting on its reply while requestReceived triggers
        // another start.
        host->enqueue("POST", "/upload", {stored().delayedBy(200)});

        service->startDiagnostics();
        QVERIFY(posted.isEmpty()); // the run begins on the event loop's next turn
        QVERIFY(waitUntil([this] { return service->status() == Status::succeeded(fileUrl); }, 30000));
        // Gives a wrongly queued second run its turn on the event loop, so that the counts below
        // would show it.
        QCoreApplication::processEvents();

        QCOMPARE(posted.size(), 4);
        QCOMPARE(host->requests().size(), 1);
        QCOMPARE(analytics->named("diagnostic_started").size(), 1);
        disconnect(host.get(), nullptr, this, nullptr);
    }

    void twoQuickStartsMakeOneRun()
    {
        host->enqueue("POST", "/upload", {stored()});
        service->startDiagnostics();
        // The second call comes before the event loop has turned, so no status has been posted yet
        // that could reveal a run under way.
        service->startDiagnostics();
        QVERIFY(waitUntil([this] { return service->status() == Status::succeeded(fileUrl); }, 30000));
        QCoreApplication::processEvents();
        QCOMPARE(posted.size(), 4);
        QCOMPARE(host->requests().size(), 1);
    }

    void runsAfterTheFirstKeepTheSession()
    {
        service->setCollectorForTesting([](const QString &) { return bundleOf(10); });
        // Replies are used in order: the first run gets the 503 and fails, the second gets the
        // stored file.
        host->enqueue("POST", "/upload", {FakeHttpResponse::json(503, "{}"), stored()});
        service->startDiagnostics();
        QVERIFY(
            waitUntil([this] { return service->status() == Status::failed("Could not upload diagnostics"); }, 30000));
        service->startDiagnostics();
        QVERIFY(waitUntil([this] { return service->status() == Status::succeeded(fileUrl); }, 30000));

        QCOMPARE(completions().size(), 2);
        const QVariantMap first = completions()[0].properties;
        const QVariantMap second = completions()[1].properties;
        QCOMPARE(second.value("session_id"), first.value("session_id"));
        // Holds if time is counted from a start shared by both runs; a timer restarted for each
        // run could give a smaller second value.
        QVERIFY(second.value("elapsed_ms").toLongLong() >= first.value("elapsed_ms").toLongLong());
        // Four statuses from the failed run and four from the successful one, as both get as far
        // as uploading.
        QCOMPARE(posted.size(), 8);
    }

    void withoutConsentTheReportStillGoesOut()
    {
        // Consent is withdrawn after init has configured telemetry, so the setting has to take
        // effect on a manager that is already running.
        UserDefaults::standard().setValue(TelemetryManager::collectionEnabledKey, false);
        service->setCollectorForTesting([](const QString &) { return bundleOf(10); });
        host->enqueue("POST", "/upload", {stored()});
        run();
        QCOMPARE(posted.size(), 4);
        QCOMPARE(host->requests().size(), 1);
        // Looks at the whole event list, not just the diagnostic names, so any other event sent
        // without consent fails the test too.
        QVERIFY(analytics->events.isEmpty());
    }
};

// Provides the QCoreApplication whose event loop the queued starts, timers and fake host depend
// on, without needing a display.
QTEST_GUILESS_MAIN(TestDiagnosticReportService)
#include "tst_diagnosticreportservice.moc"
