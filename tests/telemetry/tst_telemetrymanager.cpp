/*
 * Runs the telemetry manager against two fake clients that write their calls as text into one
 * journal, which also receives the log lines. A test can therefore compare the exact order of
 * events across analytics, crash reporting and the log. Before a test the bundle, consent flag and
 * install identity are reset, so the manager starts as on a fresh install with consent. Starting
 * and changing consent go through helpers that wait for the install identity, because events are
 * held back until it is known. Tests of that waiting call the manager directly.
 */
#include "core/AppError.h"
#include "core/AppLog.h"
#include "telemetry/HttpAnalyticsClient.h"
#include "telemetry/HttpCrashReportClient.h"
#include "telemetry/InstallIdentity.h"
#include "telemetry/NonFatalReporter.h"
#include "telemetry/TelemetryManager.h"
#include "core/BundleInfo.h"
#include "platform/AsyncSecretStore.h"
#include "platform/FileSecretStore.h"
#include "platform/UserDefaults.h"

#include "AwaitTask.h"
#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "MemorySecretStore.h"
#include "TestHome.h"
#include "WaitUntil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <memory>

namespace {

// Calls on both clients and log lines, in the order they happened.
class Journal
{
public:
    // The observer holds `this`, so it must be removed before the journal dies, which the
    // destructor does.
    Journal()
    {
        m_observer = AppLog::addObserver([this](AppLog::Level, const QString &line) {
            // Cuts off everything up to and including the first "] ", so that the changing start
            // of a log line does not enter the comparison: "[x] hello" becomes "log: hello".
            append("log: " + line.mid(line.indexOf("] ") + 2));
        });
    }
    ~Journal() { AppLog::removeObserver(m_observer); }

    void append(const QString &entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries.append(entry);
    }
    // Returns a copy made under the lock, so a test can go through it while lines are still being
    // added.
    QStringList entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
    }

private:
    // Log lines can arrive from a thread other than the test's. It is mutable so that the const
    // reader can lock it too.
    mutable std::mutex m_mutex;
    QStringList m_entries;
    int m_observer = 0;
};

// QJsonObject orders its keys, so two maps with the same content give the same text however they
// were filled. The tests rely on this to compare properties as strings.
QString json(const QVariantMap &map)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
}

// Apart from the distinct id it keeps no state: a call becomes one journal line and has no further
// effect.
class FakeAnalytics : public AnalyticsClient
{
public:
    explicit FakeAnalytics(Journal &journal) : m_journal(journal) {}

    void setup(const Configuration &c) override
    {
        m_journal.append(QString("setup key=%1 host=%2 flushAt=%3 interval=%4 profiles=%5")
                             .arg(c.apiKey, c.host)
                             .arg(c.flushAt)
                             .arg(c.flushInterval.count())
                             .arg(c.personProfiles == PersonProfiles::Always ? "always" : "identified"));
    }
    void registerSuperProperties(const QVariantMap &p) override { m_journal.append("register " + json(p)); }
    void unregisterSuperProperty(const QString &key) override { m_journal.append("unregister " + key); }
    void identify(const QString &id) override
    {
        distinct = id;
        m_journal.append("identify " + id);
    }
    void capture(const QString &event, const QVariantMap &p) override { m_journal.append("capture " + event + " " + json(p)); }
    void screen(const QString &name, const QVariantMap &p) override { m_journal.append("screen " + name + " " + json(p)); }
    QString distinctId() const override { return distinct; }
    void flush() override { m_journal.append("flush"); }
    // `distinct` stays set here, so when the manager reports no id after an opt-out, that answer
    // comes from the manager and not from an emptied client.
    void reset() override { m_journal.append("reset"); }
    void optIn() override { m_journal.append("optIn"); }
    void optOut() override { m_journal.append("optOut"); }
    void close() override { m_journal.append("close"); }
    // This name comes back as `$lib` in the registered super properties.
    QString libraryName() const override { return "fake-lib"; }

    QString distinct;

private:
    Journal &m_journal;
};

class FakeCrashReports : public CrashReportClient
{
public:
    explicit FakeCrashReports(Journal &journal) : m_journal(journal) {}

    // Runs the manager's callback at once on default options, so the line shows the values the
    // callback filled in.
    void start(const OptionsCallback &configure) override
    {
        CrashReportOptions o;
        configure(o);
        m_journal.append(QString("crash start dsn=%1 env=%2 release=%3 stack=%4")
                             .arg(o.dsn, o.environment, o.releaseName, o.attachStacktrace ? "true" : "false"));
    }
    void addBreadcrumb(const CrashReportBreadcrumb &b) override
    {
        m_journal.append(QString("crash breadcrumb %1 %2 %3 %4 %5").arg(b.level, b.category, b.type, b.message, json(b.data)));
    }
    void configureScope(const ScopeCallback &configure) override
    {
        // A new scope is handed out on each call, so the line shows just the tags set by this one
        // callback. They are copied into a QVariantMap because json() takes nothing else.
        CrashReportScope scope;
        configure(scope);
        QVariantMap tags;
        for (auto it = scope.tags.cbegin(); it != scope.tags.cend(); ++it)
            tags.insert(it.key(), it.value());
        m_journal.append("crash scope " + json(tags));
    }
    QString captureError(const CapturedError &error, const std::function<void(CrashScope &)> &) override
    {
        m_journal.append("crash capture " + error.typeName);
        return "id";
    }
    // Finishes at once and leaves no line, so a flush of the crash client does not appear in the
    // expected lists.
    QCoro::Task<bool> flush(std::chrono::milliseconds) override { co_return true; }
    void close() override { m_journal.append("crash close"); }

private:
    Journal &m_journal;
};

const QString host = "https://ingest.test";
const QString dsn = "https://key@reports.test/1";

// Both clients can start from these settings. Tests that want only one of them pass a smaller
// object.
QJsonObject fullSettings()
{
    return QJsonObject{{"crashReportDsn", dsn},
                       {"analyticsApiKey", "K"},
                       {"analyticsHost", host},
                       {"analyticsProjectId", "P"},
                       {"analyticsSessionReplayEnabled", false}};
}

// The base properties of the bundle set in init(), with `extra` laid over them.
QVariantMap base(const QVariantMap &extra = {})
{
    // The values differ from the raw bundle entries: "staging" appears as environment "dev", and
    // an identifier without ".dev" gives build channel "production".
    QVariantMap map{{"environment", "dev"},
                    {"build_channel", "production"},
                    {"distribution_channel", "beta"},
                    {"app_version", "1.2.3"},
                    {"build_number", "45"}};
    // Inserting replaces a key that is already there, so `extra` wins, as the caller's properties
    // do in the manager.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

// The crash environment follows the bundle identifier and the event environment follows the app
// environment key, so "production" here and "dev" in the events belong together. The release is
// identifier@version+build.
const QString crashStart = "crash start dsn=" + dsn + " env=production release=org.example.k9@1.2.3+45 stack=true";
const QString analyticsSetup = "setup key=K host=" + host + " flushAt=1 interval=10000 profiles=always";
// The keys are in sorted order, and `$` sorts before the letters.
const QString superProperties = "register {\"$lib\":\"fake-lib\",\"environment\":\"dev\",\"platform\":\"macos\"}";
const QString analyticsInitialized = "log: 📊 Analytics initialized (project_id=P, host=" + host + ", sessionReplay=false)";

// What one tracked event leaves while both clients run: the breadcrumb first, then the capture,
// with the same properties.
QStringList recorded(const QString &event, const QVariantMap &properties, const QString &category = "analytics.event")
{
    return {QString("crash breadcrumb info %1 default %2 %3").arg(category, event, json(properties)),
            "capture " + event + " " + json(properties)};
}

} // namespace

class TestTelemetryManager : public QObject
{
    Q_OBJECT

    TestHome home;
    // Members are destroyed in reverse order. The journal stands before the fakes and the manager
    // because the fakes keep a reference to it.
    Journal journal;
    std::shared_ptr<FakeAnalytics> analytics;
    std::shared_ptr<FakeCrashReports> crashReports;
    std::unique_ptr<TelemetryManager> telemetry;

    // Builds the whole dictionary anew, so changes from an earlier call do not pile up. A change
    // with an invalid QVariant removes its key, which is how a missing bundle entry is tested.
    void setBundle(const QVariantMap &changes)
    {
        QVariantMap dictionary{{BundleInfo::identifierKey, "org.example.k9"},
                               {BundleInfo::shortVersionKey, "1.2.3"},
                               {BundleInfo::buildNumberKey, "45"},
                               {BundleInfo::releaseChannelKey, "beta"},
                               {BundleInfo::gitCommitKey, "abc123"},
                               {BundleInfo::appEnvKey, "staging"}};
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            if (it.value().isValid())
                dictionary.insert(it.key(), it.value());
            else
                dictionary.remove(it.key());
        }
        BundleInfo::overrideForTesting(dictionary);
    }

    // Waits until the install identity is read (events wait for it) and what the secret store's
    // thread was given has run.
    void settled()
    {
        // A failed QVERIFY leaves just this helper. The test is marked as failed, but its caller
        // goes on with the next statement.
        QVERIFY(waitUntil([this] { return !telemetry->isIdentifyingInstall(); }, 10000));
        // The job does nothing. Waiting for it ensures that work handed to the secret store
        // earlier, such as deleting the client id, is finished before the test looks.
        awaitTask(AsyncSecretStore::run([](SecretStore &) {}));
    }

    void configure(const std::optional<QJsonObject> &settings)
    {
        telemetry->configureTelemetry(settings);
        settled();
    }

    // Waits in both directions: switching on reads the identity again, and switching off deletes
    // it from the secret store.
    void setCollection(bool enabled)
    {
        telemetry->setCollectionEnabled(enabled);
        settled();
    }

    // Configured with consent and full settings on a fresh install, then the journal cleared.
    QString startRunning()
    {
        configure(fullSettings());
        journal.clear();
        // An empty string means that no client id was stored, so callers can still compare it.
        return InstallIdentity::readClientId().value_or(QString());
    }

    static QStringList withoutPrefix(QStringList entries, const QString &prefix)
    {
        entries.removeIf([&](const QString &e) { return e.startsWith(prefix); });
        return entries;
    }

private slots:
    void initTestCase()
    {
        // The override keeps the tests away from the user's real keyring and puts the secrets
        // below the test home.
        SecretStore::overrideForTesting(std::make_shared<FileSecretStore>(home.path() + "/keyring"));
    }

    void init()
    {
        setBundle({});
        // A missing flag counts as consent, so removing it starts the test with collection
        // enabled.
        UserDefaults::standard().remove(TelemetryManager::collectionEnabledKey);
        // Device id and client id together decide which install event is sent. Both must go, or
        // the test would not begin as a new install.
        UserDefaults::standard().remove(InstallIdentity::deviceIdKey);
        SecretStore::standard().removeAll(InstallIdentity::keychainService());
        analytics = std::make_shared<FakeAnalytics>(journal);
        crashReports = std::make_shared<FakeCrashReports>(journal);
        telemetry = std::make_unique<TelemetryManager>(analytics, crashReports);
        // Cleared last, so that lines written while the state above was reset do not show up in
        // the test.
        journal.clear();
    }

    void cleanupTestCase() { BundleInfo::resetForTesting(); }

    void bundledSettingsCarryNoKeys()
    {
        const auto settings = TelemetryManager::readBundledSettings();
        QVERIFY(settings.has_value());
        configure(settings);
        QCOMPARE(journal.entries(), (QStringList{"log: 📊 Crash reporting DSN not configured, skipping",
                                                 "log: 📊 Analytics API key not configured, skipping"}));
        // The settings are kept although neither client could start with them.
        QVERIFY(telemetry->config().has_value());
        QVERIFY(!telemetry->analyticsStarted());
        QVERIFY(!telemetry->crashReportsStarted());

        // With neither client running, these calls must leave no trace, not even a log line.
        journal.clear();
        telemetry->track(AnalyticsEvent::AppOpened, {});
        telemetry->screen("settings");
        telemetry->identifyUser("@u:s");
        QCOMPARE(telemetry->analyticsDistinctId(), std::nullopt);
        // The choice is stored even when there is nothing to stop.
        setCollection(false);
        QCOMPARE(UserDefaults::standard().boolean(TelemetryManager::collectionEnabledKey), std::optional(false));
        QVERIFY(!TelemetryManager::isCollectionEnabled());
        QCOMPARE(journal.entries(), QStringList());
        // The identity belongs to analytics, so without a start no client id is minted.
        QVERIFY(!InstallIdentity::readClientId().has_value());
    }

    // The last two rows are valid JSON, but their top level is not an object.
    void unusableSettingsFilesGiveNone_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("malformed") << QByteArray("{\"analyticsApiKey\": ");
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("string") << QByteArray("\"x\"");
    }
    void unusableSettingsFilesGiveNone()
    {
        QFETCH(QByteArray, contents);
        const QString path = home.path() + "/dev-config.json";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
        file.close();
        LogCapture log;
        QCOMPARE(TelemetryManager::readBundledSettings(path), std::nullopt);
        // A missing file gives the same silent result as an unusable one.
        QCOMPARE(TelemetryManager::readBundledSettings(home.path() + "/missing.json"), std::nullopt);
        QVERIFY(log.messages().isEmpty());
    }

    void configFromSettings_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<QString>("dsn");     // "-" for absent
        QTest::addColumn<QString>("key");     // "-" for absent
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("project"); // "-" for absent
        QTest::addColumn<bool>("replay");
        const QString builtIn = TelemetryManager::defaultAnalyticsHost;
        QTest::newRow("all") << fullSettings() << dsn << "K" << host << "P" << false;
        QTest::newRow("empty") << QJsonObject() << "-" << "-" << builtIn << "-" << false;
        // Values of the wrong type count as absent and are not converted: the text "true" does not
        // switch replay on.
        QTest::newRow("wrong types") << QJsonObject{{"crashReportDsn", 1}, {"analyticsApiKey", true}, {"analyticsHost", 5},
                                                    {"analyticsProjectId", QJsonArray()}, {"analyticsSessionReplayEnabled", "true"}}
                                     << "-" << "-" << builtIn << "-" << false;
        QTest::newRow("replay on, other keys ignored")
            << QJsonObject{{"analyticsSessionReplayEnabled", true}, {"other", "x"}} << "-" << "-" << builtIn << "-" << true;
        // An empty string is kept apart from an absent value at this stage. Whether it is good
        // enough to start a client is decided later.
        QTest::newRow("empty strings kept") << QJsonObject{{"crashReportDsn", ""}, {"analyticsApiKey", ""}}
                                            << "" << "" << builtIn << "-" << false;
    }
    void configFromSettings()
    {
        QFETCH(QJsonObject, settings);
        // From here on `dsn`, and below it `host`, mean the fetched columns and hide the constants
        // of the same names.
        QFETCH(QString, dsn);
        QFETCH(QString, key);
        QFETCH(QString, host);
        QFETCH(QString, project);
        QFETCH(bool, replay);
        const auto config = TelemetryManager::Config::fromSettings(settings);
        QCOMPARE(config.crashReportDsn.value_or("-"), dsn);
        QCOMPARE(config.analyticsApiKey.value_or("-"), key);
        QCOMPARE(config.analyticsHost, host);
        QCOMPARE(config.analyticsProjectId.value_or("-"), project);
        QCOMPARE(config.analyticsSessionReplayEnabled, replay);
        // No settings at all must give the same defaults as an empty object.
        const auto none = TelemetryManager::Config::fromSettings(std::nullopt);
        QVERIFY(!none.crashReportDsn && !none.analyticsApiKey && !none.analyticsProjectId);
        QCOMPARE(none.analyticsHost, TelemetryManager::defaultAnalyticsHost);
    }

    void startLineShowsProjectHostAndReplay()
    {
        // Without a project id the start line says "unknown", and without a host the built-in one
        // is used.
        configure(QJsonObject{{"analyticsApiKey", "K"}, {"analyticsSessionReplayEnabled", true}});
        QVERIFY(journal.entries().contains("log: 📊 Analytics initialized (project_id=unknown, host="
                                           + TelemetryManager::defaultAnalyticsHost + ", sessionReplay=true)"));
        QVERIFY(journal.entries().contains("setup key=K host=" + TelemetryManager::defaultAnalyticsHost
                                           + " flushAt=1 interval=10000 profiles=always"));
    }

    void emptyApiKeyDoesNotStartAnalytics()
    {
        // An empty key stops analytics just as a missing one does. Crash reporting starts all the
        // same, since the two clients are checked separately.
        configure(QJsonObject{{"analyticsApiKey", ""}, {"crashReportDsn", dsn}});
        QCOMPARE(journal.entries(), (QStringList{crashStart, "log: 📊 Crash reporting initialized",
                                                 "log: 📊 Analytics API key not configured, skipping"}));
        QVERIFY(telemetry->crashReportsStarted());
        QVERIFY(!telemetry->analyticsStarted());
    }

    void startWithConsentOnAFreshInstall()
    {
        configure(fullSettings());
        const QString clientId = InstallIdentity::readClientId().value_or(QString());
        // The client id is a UUID in upper case without braces.
        QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(clientId).hasMatch());
        QVERIFY(UserDefaults::standard().string(InstallIdentity::deviceIdKey).has_value());
        // The list is exact, so its order is part of the check: crash reporting starts before
        // analytics, and the client is identified before the install event goes out.
        QCOMPARE(journal.entries(),
                 QStringList({crashStart, "log: 📊 Crash reporting initialized", analyticsSetup, superProperties,
                              analyticsInitialized, "log: 🪪 minted client_id", "identify " + clientId,
                              "crash scope {\"client_id\":\"" + clientId + "\",\"git_commit\":\"abc123\"}"})
                     + recorded("app_installed", base()));
        QCOMPARE(telemetry->analyticsDistinctId(), std::optional(clientId));

        // A second configuration starts nothing again: analytics is only opted in.
        journal.clear();
        // Both clients already run, so no setup, identity or install event may appear a second
        // time.
        configure(fullSettings());
        QCOMPARE(journal.entries(), QStringList{"optIn"});
    }

    void installStateDecidesTheInstallEvent_data()
    {
        QTest::addColumn<bool>("clientId");
        QTest::addColumn<bool>("deviceId");
        QTest::addColumn<QString>("event"); // empty: none
        // The client id lives in the secret store and the device id in the user defaults. A client
        // id without a device id means a reinstall, the reverse means a swapped device, and
        // neither means a new install.
        QTest::newRow("existing") << true << true << "";
        QTest::newRow("reinstall") << true << false << "app_reinstalled";
        QTest::newRow("device swap") << false << true << "device_swapped";
        QTest::newRow("new install") << false << false << "app_installed";
    }
    void installStateDecidesTheInstallEvent()
    {
        QFETCH(bool, clientId);
        QFETCH(bool, deviceId);
        QFETCH(QString, event);
        const QString storedId = "11111111-2222-3333-4444-555555555555";
        if (clientId)
            InstallIdentity::writeClientId(storedId);
        if (deviceId)
            UserDefaults::standard().setValue(InstallIdentity::deviceIdKey, "DEVICE");
        // With no crash DSN there are no breadcrumbs to account for.
        configure(QJsonObject{{"analyticsApiKey", "K"}});
        const QStringList entries = journal.entries();
        // An id is minted exactly when none was stored. A stored one is used as it is.
        QCOMPARE(entries.contains("log: 🪪 minted client_id"), !clientId);
        if (clientId)
            QVERIFY(entries.contains("identify " + storedId));
        QStringList captures = entries.filter(QRegularExpression("^capture "));
        QCOMPARE(captures, event.isEmpty() ? QStringList() : QStringList{"capture " + event + " " + json(base())});
        // Whatever was there before, a device id exists after the start, so the next start is no
        // longer taken for an install.
        QCOMPARE(UserDefaults::standard().string(InstallIdentity::deviceIdKey).has_value(), true);
        // An existing device id must not be replaced.
        if (deviceId)
            QCOMPARE(UserDefaults::standard().string(InstallIdentity::deviceIdKey), std::optional<QString>("DEVICE"));
    }

    void consentOffWhileRunningThenOnAgain()
    {
        const QString firstId = startRunning();
        setCollection(false);
        // The flush comes before the identity is cleared, so the event about the change is handed
        // over while the old identity still holds. The client is reset, opted out and closed after
        // that.
        const QStringList optOut{"flush", "log: 🪪 cleared analytics identity (opt-out)", "reset", "optOut", "close",
                                 "log: 📊 Analytics collection disabled", "crash close",
                                 "log: 📊 Crash reporting collection disabled"};
        QCOMPARE(journal.entries(), recorded("telemetry_preference_changed", base({{"enabled", false}})) + optOut);
        // Both marks of the install are deleted, which is why switching on again below mints a new
        // id and counts as a new install.
        QVERIFY(!InstallIdentity::readClientId().has_value());
        QVERIFY(!UserDefaults::standard().contains(InstallIdentity::deviceIdKey));
        QCOMPARE(UserDefaults::standard().boolean(TelemetryManager::collectionEnabledKey), std::optional(false));
        QVERIFY(!telemetry->analyticsStarted() && !telemetry->crashReportsStarted());
        // The settings survive the opt-out, so collection can start again without another
        // configureTelemetry call.
        QVERIFY(telemetry->config().has_value());

        journal.clear();
        telemetry->track(AnalyticsEvent::AppOpened);
        telemetry->identifyUser("@u:s");
        QCOMPARE(telemetry->analyticsDistinctId(), std::nullopt);
        QCOMPARE(journal.entries(), QStringList());

        // The preference event comes last, behind app_installed, because events wait until the new
        // identity is known.
        setCollection(true);
        const QString newId = InstallIdentity::readClientId().value_or(QString());
        QVERIFY(!newId.isEmpty() && newId != firstId);
        QCOMPARE(journal.entries(),
                 QStringList({crashStart, "log: 📊 Crash reporting initialized", analyticsSetup, superProperties,
                              analyticsInitialized, "log: 🪪 minted client_id", "identify " + newId,
                              "crash scope {\"client_id\":\"" + newId + "\",\"git_commit\":\"abc123\"}"})
                     + recorded("app_installed", base())
                     + recorded("telemetry_preference_changed", base({{"enabled", true}})));
    }

    void withoutConsentNothingStarts()
    {
        // The flag is set before configuring, so the settings are stored but neither client
        // starts.
        UserDefaults::standard().setValue(TelemetryManager::collectionEnabledKey, false);
        configure(fullSettings());
        QCOMPARE(journal.entries(), QStringList());
        setCollection(false); // unchanged: nothing at all
        QCOMPARE(journal.entries(), QStringList());

        // The stored settings are used now, and both clients start without being configured again.
        setCollection(true);
        const QStringList entries = journal.entries();
        QCOMPARE(entries.first(), crashStart);
        // The last four lines are two events with a breadcrumb and a capture each.
        QCOMPARE(entries.mid(entries.size() - 4),
                 recorded("app_installed", base()) + recorded("telemetry_preference_changed", base({{"enabled", true}})));
    }

    void consentOnWithoutStoredConfigOnlyWritesAndRecordsNothing()
    {
        UserDefaults::standard().setValue(TelemetryManager::collectionEnabledKey, false);
        // No settings were ever given, so there is nothing to start and no event to record. Only
        // the flag changes.
        setCollection(true);
        QCOMPARE(UserDefaults::standard().boolean(TelemetryManager::collectionEnabledKey), std::optional(true));
        QCOMPARE(journal.entries(), QStringList());
    }

    void missingConsentKeyCountsAsEnabled()
    {
        QVERIFY(TelemetryManager::isCollectionEnabled());
        setCollection(true);
        // Switching on what already counts as on is no change, so the missing flag is not written
        // either.
        QVERIFY(!UserDefaults::standard().contains(TelemetryManager::collectionEnabledKey));
        QCOMPARE(journal.entries(), QStringList());
    }

    // The flag is read as a boolean, whatever type the settings file leaves it in.
    void consentValues_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: no value stored
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("logged");
        QTest::newRow("absent") << QVariant() << true << false;
        QTest::newRow("bool true") << QVariant(true) << true << false;
        QTest::newRow("bool false") << QVariant(false) << false << false;
        // Text is accepted in lower case, in upper case and with a capital first letter.
        for (const char *on : {"true", "TRUE", "True", "1", "yes", "YES", "Yes"})
            QTest::addRow("text %s", on) << QVariant(QString::fromLatin1(on)) << true << false;
        for (const char *off : {"false", "FALSE", "False", "0", "no", "NO", "No"})
            QTest::addRow("text %s", off) << QVariant(QString::fromLatin1(off)) << false << false;
        QTest::newRow("number 1") << QVariant(1) << true << false;
        QTest::newRow("number 0") << QVariant(0) << false << false;
        // A value that is not clearly a boolean means no consent, and the log says so. The number
        // 2 is therefore off, although a plain conversion to bool would make it true.
        QTest::newRow("number 2") << QVariant(2) << false << true;
        QTest::newRow("text 2") << QVariant(QStringLiteral("02")) << false << true;
        QTest::newRow("text on") << QVariant(QStringLiteral("on")) << false << true;
        QTest::newRow("text y") << QVariant(QStringLiteral("y")) << false << true;
        // Blanks are not trimmed, so this text is not recognised either.
        QTest::newRow("text with blanks") << QVariant(QStringLiteral(" true")) << false << true;
        QTest::newRow("empty text") << QVariant(QString()) << false << true;
        QTest::newRow("a list") << QVariant(QStringList{"true", "false"}) << false << true;
    }

    void consentValues()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, enabled);
        QFETCH(bool, logged);
        // For the "absent" row the key stays missing, since storing an invalid value would not be
        // the same thing.
        if (stored.isValid())
            UserDefaults::standard().setValue(TelemetryManager::collectionEnabledKey, stored);
        LogCapture log;

        QCOMPARE(TelemetryManager::isCollectionEnabled(), enabled);
        // Asked twice on purpose: the answer must stay the same, and below just one log line is
        // allowed for both calls.
        QCOMPARE(TelemetryManager::isCollectionEnabled(), enabled);

        const QStringList lines = log.startingWith("📊 telemetry.collectionEnabled holds ");
        QCOMPARE(lines.size(), logged ? 1 : 0);
        if (logged)
            QVERIFY2(lines.first().endsWith(", which is not a boolean; collection stays off"), qPrintable(lines.first()));
        // Nothing else may be logged, so a recognised value must leave the log empty.
        QCOMPARE(log.messages().size(), lines.size());
    }

    void identifyUser()
    {
        startRunning();
        // An empty user id is ignored altogether, so it cannot overwrite a known one.
        telemetry->identifyUser("");
        QCOMPARE(journal.entries(), QStringList());
        telemetry->identifyUser("@u:s");
        // The super property is registered first, then the person's property is set, then the link
        // is recorded. Only account_linked leaves a breadcrumb.
        QCOMPARE(journal.entries(), QStringList({"register {\"user_id\":\"@u:s\"}",
                                                 "capture $set {\"$set\":{\"user_id\":\"@u:s\"}}"})
                                        + recorded("account_linked", base({{"user_id", "@u:s"}})));
    }

    void screenAndTrackMergeBaseProperties()
    {
        startRunning();
        telemetry->screen("settings");
        // The caller's values win over the base ones: environment becomes "mine", app_version
        // becomes "9", `k` is added, and the other base properties stay.
        telemetry->track(AnalyticsEvent::SettingsOpened, {{"environment", "mine"}, {"app_version", "9"}, {"k", 1}});
        QCOMPARE(journal.entries(),
                 QStringList({"crash breadcrumb info analytics.screen navigation settings " + json(base()),
                              "screen settings " + json(base())})
                     + recorded("settings_opened", base({{"environment", "mine"}, {"app_version", "9"}, {"k", 1}})));
    }

    void breadcrumbsOnlyWhileCrashReportsRun()
    {
        // With no DSN the crash client does not start, so the events appear without their
        // breadcrumbs.
        configure(QJsonObject{{"analyticsApiKey", "K"}});
        journal.clear();
        telemetry->track(AnalyticsEvent::AppOpened);
        telemetry->screen("settings");
        QCOMPARE(journal.entries(), QStringList({"capture app_opened " + json(base()), "screen settings " + json(base())}));
    }

    void bundleDrivesPropertiesAndNames_data()
    {
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QVariantMap>("properties");
        QTest::addColumn<QString>("crashEnvironment");
        QTest::addColumn<QString>("release");
        QTest::addColumn<QString>("commit");
        QTest::newRow("dev bundle, staging")
            << QVariantMap{{BundleInfo::identifierKey, "org.example.k9.dev"}}
            << base({{"build_channel", "dev"}}) << "dev" << "org.example.k9.dev@1.2.3+45" << "abc123";
        // Changing the app environment moves the event environment to "prod", but the crash
        // environment stays "dev" because it follows the identifier.
        QTest::newRow("dev bundle, production")
            << QVariantMap{{BundleInfo::identifierKey, "org.example.k9.dev"}, {BundleInfo::appEnvKey, "prod"}}
            << base({{"build_channel", "dev"}, {"environment", "prod"}}) << "dev" << "org.example.k9.dev@1.2.3+45" << "abc123";
        // Invalid values remove the keys, so the fallbacks show. The app environment key is left
        // in place, hence environment "dev".
        QTest::newRow("keys missing")
            << QVariantMap{{BundleInfo::identifierKey, QVariant()}, {BundleInfo::shortVersionKey, QVariant()},
                           {BundleInfo::buildNumberKey, QVariant()}, {BundleInfo::releaseChannelKey, QVariant()},
                           {BundleInfo::gitCommitKey, QVariant()}}
            << QVariantMap{{"environment", "dev"}, {"build_channel", "production"}, {"distribution_channel", "development"},
                           {"app_version", "0"}, {"build_number", "0"}}
            << "production" << "kestrel9@0+0" << "unknown";
        // Numbers are treated as missing and not turned into text: version 2 gives "0", not "2".
        // The build number is still text, so the release ends in "@0+45".
        QTest::newRow("values not text")
            << QVariantMap{{BundleInfo::shortVersionKey, 2}, {BundleInfo::releaseChannelKey, 3}, {BundleInfo::gitCommitKey, 4}}
            << base({{"app_version", "0"}, {"distribution_channel", "development"}}) << "production"
            << "org.example.k9@0+45" << "unknown";
    }
    void bundleDrivesPropertiesAndNames()
    {
        QFETCH(QVariantMap, changes);
        QFETCH(QVariantMap, properties);
        QFETCH(QString, crashEnvironment);
        QFETCH(QString, release);
        QFETCH(QString, commit);
        setBundle(changes);
        // Asked before anything is configured, since the properties come from the bundle and need
        // no running client.
        QCOMPARE(json(telemetry->eventProperties({})), json(properties));
        QCOMPARE(TelemetryManager::releaseName(), release);
        QCOMPARE(TelemetryManager::gitCommit(), commit);
        configure(QJsonObject{{"crashReportDsn", dsn}});
        QCOMPARE(journal.entries().first(), QString("crash start dsn=%1 env=%2 release=%3 stack=true").arg(dsn, crashEnvironment, release));
    }

    // The client id comes from the secret store, which may wait for the keyring: what is recorded
    // meanwhile waits for it and goes out after the install event, in its order.
    void eventsWaitForTheInstallIdentity()
    {
        // Called directly and not through configure(), which would wait for the identity and so
        // skip the state this test looks at.
        telemetry->configureTelemetry(QJsonObject{{"analyticsApiKey", "K"}});
        QVERIFY(telemetry->isIdentifyingInstall());
        telemetry->track(AnalyticsEvent::AppOpened);
        telemetry->screen("chat");
        // While the identity is being read nothing may be sent. The pattern leaves out log and
        // setup lines, which do appear by now.
        QVERIFY(journal.entries().filter(QRegularExpression("^(capture|screen|identify) ")).isEmpty());

        settled();
        const QStringList entries = journal.entries().filter(QRegularExpression("^(capture|screen|identify) "));
        const QString clientId = InstallIdentity::readClientId().value_or(QString());
        // The waiting calls follow the install event in the order they were made, a screen view
        // after an event included.
        QCOMPARE(entries, QStringList({"identify " + clientId, "capture app_installed " + json(base()),
                                       "capture app_opened " + json(base()), "screen chat " + json(base())}));
    }

    // A keyring that does not answer keeps the client id it may hold: nothing is minted, no install
    // is counted, and the events go out without waiting any longer.
    void anUnansweredKeyringMintsNoIdentity()
    {
        auto keyring = std::make_shared<MemorySecretStore>();
        // Makes reads go without an answer, which the manager must tell apart from an answer that
        // no id is stored.
        keyring->unansweredReads = true;
        SecretStore::overrideForTesting(keyring);
        telemetry->configureTelemetry(QJsonObject{{"analyticsApiKey", "K"}});
        telemetry->track(AnalyticsEvent::AppOpened);
        settled();
        const QStringList entries = journal.entries();
        QVERIFY(!entries.contains("log: 🪪 minted client_id"));
        QCOMPARE(entries.filter(QRegularExpression("^(capture|identify) ")), QStringList{"capture app_opened " + json(base())});
        // Nothing may be written either, because a new id could replace one that the keyring holds
        // but did not return.
        QCOMPARE(keyring->size(), 0);
        // The device id is left unwritten as well, so a later start with a working keyring can
        // still judge the install correctly.
        QVERIFY(!UserDefaults::standard().contains(InstallIdentity::deviceIdKey));
        // The override holds for the whole process, so the file store is put back for the tests
        // that follow.
        SecretStore::overrideForTesting(std::make_shared<FileSecretStore>(home.path() + "/keyring"));
    }

    void distinctIdIsTrimmed_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("given"); // "-" for none
        QTest::newRow("plain") << "ID" << "ID";
        QTest::newRow("padded") << " ID \n" << "ID";
        // Nothing is left of this one after trimming, and it must then count as no id and not as
        // an empty one.
        QTest::newRow("blank") << " \t\n" << "-";
    }
    void distinctIdIsTrimmed()
    {
        QFETCH(QString, stored);
        QFETCH(QString, given);
        startRunning();
        // Set directly on the fake, because going through the manager would give it a clean client
        // id.
        analytics->distinct = stored;
        QCOMPARE(telemetry->analyticsDistinctId().value_or("-"), given);
    }
};

QTEST_GUILESS_MAIN(TestTelemetryManager)
#include "tst_telemetrymanager.moc"
