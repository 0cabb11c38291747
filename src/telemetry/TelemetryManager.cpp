/*
 * Turns the consent flag and the bundled settings into running or stopped clients, and passes
 * events on to them. configureTelemetry() keeps the settings and starts or stops both clients;
 * setCollectionEnabled() later repeats that choice with the kept settings. Starting analytics
 * opens a hold list and reads the client id asynchronously; track(), screen() and identifyUser()
 * queue themselves there and run again once the list is released. Crash reporting starts before
 * analytics, so it is running when the identity step tags its scope. m_identityRun and m_alive
 * tell a suspended identity step that it is outdated or that the manager is gone.
 */
#include "telemetry/TelemetryManager.h"

#include "core/AppLog.h"
#include "telemetry/HttpAnalyticsClient.h"
#include "telemetry/HttpCrashReportClient.h"
#include "telemetry/InstallIdentity.h"
#include "telemetry/NonFatalReporter.h"
#include "core/BundleInfo.h"
#include "platform/AsyncSecretStore.h"
#include "platform/UserDefaults.h"
#include "core/WireConstants.h"

#include <QFile>
#include <QJsonDocument>
#include <QUuid>

#include <mutex>

namespace {

// Client names of the log lines: "📊 <name> <ending>".
const QString crashReportName = QStringLiteral("Crash reporting");
const QString analyticsName = QStringLiteral("Analytics");

void logClient(const QString &name, const QString &ending)
{
    AppLog::info(QStringLiteral("📊 ") + name + ending);
}

// A value of another type counts as absent: a number under "analyticsHost" gives none, and the
// caller falls back to the default host.
std::optional<QString> stringSetting(const QJsonObject &settings, const QString &key)
{
    const QJsonValue value = settings.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

bool bundleIdentifierIsDev()
{
    return BundleInfo::string(BundleInfo::identifierKey).value_or(QString()).endsWith(QLatin1String(".dev"));
}

// The same switch as MatrixEnvironment::isStaging (gateway link), which this layer cannot reach:
// only an "APP_ENV" of exactly "prod" is production.
bool isStaging()
{
    // A missing value also compares unequal to the text, so a build without the key counts as
    // staging.
    return BundleInfo::string(BundleInfo::appEnvKey) != QStringLiteral("prod");
}

// Follows "APP_ENV", while the build channel and the crash reports' environment follow the bundle
// identifier's suffix. The two can differ: "prod" with an identifier ending in ".dev" gives
// environment "prod" and build channel "dev".
QString environmentName()
{
    return isStaging() ? QStringLiteral("dev") : QStringLiteral("prod");
}

} // namespace

TelemetryManager::Config TelemetryManager::Config::fromSettings(const std::optional<QJsonObject> &settings)
{
    Config config;
    if (!settings)
        return config;
    config.crashReportDsn = stringSetting(*settings, QStringLiteral("crashReportDsn"));
    config.analyticsApiKey = stringSetting(*settings, QStringLiteral("analyticsApiKey"));
    config.analyticsHost = stringSetting(*settings, QStringLiteral("analyticsHost")).value_or(defaultAnalyticsHost);
    config.analyticsProjectId = stringSetting(*settings, QStringLiteral("analyticsProjectId"));
    const QJsonValue replay = settings->value(QStringLiteral("analyticsSessionReplayEnabled"));
    // Only a JSON true turns this on; the text "true" or the number 1 leaves it off.
    config.analyticsSessionReplayEnabled = replay.isBool() && replay.toBool();
    return config;
}

TelemetryManager &TelemetryManager::shared()
{
    // The instance is not deleted, so code running while the process exits can still reach it. The
    // reporter gets the same crash client as the manager, so survived errors go to the client that
    // holds the breadcrumbs and tags set here.
    static TelemetryManager *const instance = [] {
        auto crashReports = std::make_shared<HttpCrashReportClient>();
        NonFatalReporter::shared().setClient(crashReports);
        return new TelemetryManager(std::make_shared<HttpAnalyticsClient>(), crashReports);
    }();
    return *instance;
}

TelemetryManager::TelemetryManager(std::shared_ptr<AnalyticsClient> analytics, std::shared_ptr<CrashReportClient> crashReports)
    : m_analytics(std::move(analytics))
    , m_crashReports(std::move(crashReports))
{
}

// A suspended identity step holds its own share of this flag and checks it after each wait, before
// it touches a member.
TelemetryManager::~TelemetryManager()
{
    *m_alive = false;
}

// A missing file, broken JSON and a top-level array all end as none, which Config::fromSettings()
// turns into a default config.
std::optional<QJsonObject> TelemetryManager::readBundledSettings(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

void TelemetryManager::configureTelemetry(const std::optional<QJsonObject> &settings)
{
    const Config config = Config::fromSettings(settings);
    // Kept even while collection is off: setCollectionEnabled() needs it to start the clients
    // later, and until it is set that method only stores the flag.
    m_config = config;
    if (isCollectionEnabled()) {
        startCrashReporting(config);
        startAnalytics(config);
        // Requests carry a client id an earlier run made, also while analytics does not run.
        if (!m_analyticsStarted)
            AsyncSecretStore::post([](SecretStore &) { InstallIdentity::lookUpClientId(); });
    } else {
        optOutAnalytics();
        closeCrashReporting();
    }
}

std::optional<bool> TelemetryManager::consentReading(const QVariant &stored)
{
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    // The settings file keeps no types, and a hand-edited one may say 1 or YES.
    switch (stored.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        break;
    default:
        return std::nullopt;
    }
    // The number 1 becomes "1" and "YES" becomes "yes", both read as true; 2 or "on" gives none.
    // Types outside the list above, such as a double or a list, never get this far.
    const QString text = stored.toString().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no"))
        return false;
    return std::nullopt;
}

bool TelemetryManager::isCollectionEnabled()
{
    auto &defaults = UserDefaults::standard();
    // Only a missing key means consent by default. A stored value that cannot be read as a boolean
    // counts as off.
    if (!defaults.contains(collectionEnabledKey))
        return true;
    const QVariant stored = defaults.value(collectionEnabledKey);
    if (const std::optional<bool> reading = consentReading(stored))
        return *reading;
    // Read at every event: one line per odd value is enough.
    static std::mutex reportedMutex;
    static QString reported;
    // toString() gives empty text for a list of several items, so a list is joined to make its
    // content visible in the log.
    const QString shown = stored.typeId() == QMetaType::QStringList ? stored.toStringList().join(QLatin1Char(','))
                                                                    : stored.toString();
    std::lock_guard lock(reportedMutex);
    // Only the last reported text is remembered: "maybe", "maybe", "later", "maybe" gives three
    // lines.
    if (reported != shown) {
        reported = shown;
        AppLog::info(QStringLiteral("📊 ") + collectionEnabledKey + QStringLiteral(" holds \"") + shown
                     + QStringLiteral("\", which is not a boolean; collection stays off"));
    }
    return false;
}

void TelemetryManager::setCollectionEnabled(bool enabled)
{
    // Compares with the effective reading, not the stored value: with no key stored, collection is
    // already on, so passing true stores nothing.
    if (isCollectionEnabled() == enabled)
        return;
    if (!enabled && m_analyticsStarted) {
        // The last event goes out while the flag is still on.
        const QVariantMap properties = eventProperties({{QStringLiteral("enabled"), false}});
        addEventBreadcrumb(AnalyticsEvent::TelemetryPreferenceChanged, properties);
        // Captured directly rather than through track(), which would put the event on the hold
        // list while the client id is still being read. The flush comes before the opt-out below
        // closes the client.
        m_analytics->capture(rawValue(AnalyticsEvent::TelemetryPreferenceChanged), properties);
        m_analytics->flush();
    }
    UserDefaults::standard().setValue(collectionEnabledKey, enabled);
    if (m_config) {
        // Reads the flag back, so the clients follow what the defaults hold rather than the
        // argument.
        if (isCollectionEnabled()) {
            startCrashReporting(*m_config);
            startAnalytics(*m_config);
        } else {
            optOutAnalytics();
            closeCrashReporting();
        }
    }
    // Comes after the start, because track() drops events while analytics is not running. While
    // the client id is being read, this event waits on the hold list and so follows the install
    // event.
    if (enabled)
        track(AnalyticsEvent::TelemetryPreferenceChanged, {{QStringLiteral("enabled"), true}});
}

void TelemetryManager::startCrashReporting(const Config &config)
{
    if (!config.crashReportDsn || config.crashReportDsn->isEmpty()) {
        logClient(crashReportName, QStringLiteral(" DSN not configured, skipping"));
        return;
    }
    // A running client keeps its first DSN: configuring again with another one has no effect until
    // closeCrashReporting() resets the flag.
    if (m_crashReportsStarted)
        return;
    const QString dsn = *config.crashReportDsn;
    // The callback owns a copy of the DSN, so it does not depend on how long the config lives.
    m_crashReports->start([dsn](CrashReportOptions &options) {
        options.dsn = dsn;
        options.environment = bundleIdentifierIsDev() ? QStringLiteral("dev") : QStringLiteral("production");
        options.releaseName = releaseName();
        options.attachStacktrace = true;
    });
    m_crashReportsStarted = true;
    logClient(crashReportName, QStringLiteral(" initialized"));
}

void TelemetryManager::closeCrashReporting()
{
    if (!m_crashReportsStarted)
        return;
    m_crashReports->close();
    m_crashReportsStarted = false;
    logClient(crashReportName, QStringLiteral(" collection disabled"));
}

void TelemetryManager::startAnalytics(const Config &config)
{
    if (!config.analyticsApiKey || config.analyticsApiKey->isEmpty()) {
        logClient(analyticsName, QStringLiteral(" API key not configured, skipping"));
        return;
    }
    // Consent confirmed while the client runs only opts in again. The key, the host and the
    // identity stay as they were at the first start, and no second install event can arise.
    if (m_analyticsStarted) {
        m_analytics->optIn();
        return;
    }
    // The client captures nothing on its own (no lifecycle, screen, feature-flag or exception events).
    AnalyticsClient::Configuration configuration;
    configuration.apiKey = *config.analyticsApiKey;
    configuration.host = config.analyticsHost;
    configuration.flushAt = 1;
    configuration.flushInterval = std::chrono::seconds(10);
    configuration.personProfiles = AnalyticsClient::PersonProfiles::Always;
    m_analytics->setup(configuration);
    // Registered before m_analyticsStarted lets events through, so track() cannot reach a client
    // that lacks these properties.
    m_analytics->registerSuperProperties({
        {QStringLiteral("$lib"), m_analytics->libraryName()},
        {QStringLiteral("platform"), clientPlatform},
        {QStringLiteral("environment"), environmentName()},
    });
    m_analyticsStarted = true;
    logClient(analyticsName, QStringLiteral(" initialized (project_id=%1, host=%2, sessionReplay=%3)")
                                 .arg(config.analyticsProjectId.value_or(QStringLiteral("unknown")), config.analyticsHost,
                                      config.analyticsSessionReplayEnabled ? QStringLiteral("true") : QStringLiteral("false")));
    // Needs m_analyticsStarted to be set already: the install event goes through track(), which
    // would otherwise drop it.
    bootstrapInstallIdentity();
}

void TelemetryManager::bootstrapInstallIdentity()
{
    // Events recorded while the client id is read wait for it, so that they carry the identity.
    if (!m_heldUntilIdentified)
        m_heldUntilIdentified.emplace();
    // Raising the number first makes a step left over from an earlier start find itself outdated
    // when it resumes.
    identifyInstall(m_alive, ++m_identityRun);
}

// The parameters are taken by value and so live in the coroutine's frame, where the flag stays
// readable after the manager is gone. The order is fixed: look up, classify, mint if needed,
// identify, send the install event, then replay the held events.
QCoro::Task<> TelemetryManager::identifyInstall(std::shared_ptr<bool> alive, quint64 run)
{
    // On the secret store's thread: the keyring may be asking the user to unlock it.
    auto lookUp = [](SecretStore &) { return InstallIdentity::lookUpClientId(); };
    const InstallIdentity::StoredClientId stored = co_await AsyncSecretStore::run(std::move(lookUp));
    // The flag is tested first because m_identityRun belongs to an object that may no longer
    // exist. An outdated run leaves the hold list alone, as it may by now belong to a newer run.
    if (!*alive || run != m_identityRun)
        co_return;
    // The client id sits in a secret store that does not answer: minting another would count this
    // install as a new device, and a later run would find the old id again.
    if (!stored.answered) {
        // The released events go on without identify(). No device id is stored either, so a later
        // start can still classify the install from what earlier runs left.
        releaseHeldEvents();
        co_return;
    }
    // Must precede appDeviceId() below: once that has stored a device id, a new install, which has
    // no client id, would read as DeviceSwap.
    const InstallIdentityState state = InstallIdentity::stateFor(stored.clientId.has_value());
    QString clientId = stored.clientId.value_or(QString());
    if (clientId.isEmpty()) {
        clientId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        auto write = [clientId](SecretStore &) { InstallIdentity::writeClientId(clientId); };
        // A failed save is not reported back. The new id then still identifies this run's events,
        // but requests carry no client id, since only a successful save makes it known to them.
        co_await AsyncSecretStore::run(std::move(write));
        // An opt-out or the manager's end can also fall into the wait for the write, so both
        // checks are repeated before the id is used.
        if (!*alive || run != m_identityRun)
            co_return;
        AppLog::info(QStringLiteral("🪪 minted client_id"));
    }
    // Called for its side effect: it stores a device id when there is none, so the next start
    // finds both ids and reads as Existing.
    InstallIdentity::appDeviceId();
    m_analytics->identify(clientId);
    if (m_crashReportsStarted) {
        const QString commit = gitCommit();
        m_crashReports->configureScope([clientId, commit](CrashReportScope &scope) {
            scope.setTag(QStringLiteral("client_id"), clientId);
            scope.setTag(QStringLiteral("git_commit"), commit);
        });
    }
    // The install event comes first; then what waited for the identity.
    std::optional<QList<std::function<void()>>> held = std::exchange(m_heldUntilIdentified, std::nullopt);
    // The exchange above has left the member without a list, so track() sends the install event
    // directly. With the list still in place, the event would be appended to it instead.
    switch (state) {
    case InstallIdentityState::NewInstall:
        track(AnalyticsEvent::AppInstalled);
        break;
    case InstallIdentityState::Reinstall:
        track(AnalyticsEvent::AppReinstalled);
        break;
    case InstallIdentityState::DeviceSwap:
        track(AnalyticsEvent::DeviceSwapped);
        break;
    case InstallIdentityState::Existing:
        break;
    }
    for (const std::function<void()> &event : held.value_or(QList<std::function<void()>>()))
        event();
}

// Used when the identity will not arrive. The member is emptied before the calls run, so a
// replayed call does not put itself back on the list; with no list open, nothing happens.
void TelemetryManager::releaseHeldEvents()
{
    const std::optional<QList<std::function<void()>>> held = std::exchange(m_heldUntilIdentified, std::nullopt);
    for (const std::function<void()> &event : held.value_or(QList<std::function<void()>>()))
        event();
}

void TelemetryManager::optOutAnalytics()
{
    if (!m_analyticsStarted)
        return;
    // What was recorded before the opt-out still goes out, as it would have; an identity still
    // being read is given up.
    releaseHeldEvents();
    // Outdates an identity step still waiting for the keyring; without this it would resume after
    // the opt-out and identify the install again.
    ++m_identityRun;
    // The id in memory goes at once, while deleting the stored item has to wait for the secret
    // store's thread.
    InstallIdentity::forgetClientId();
    AsyncSecretStore::post([](SecretStore &) { InstallIdentity::removeClientId(); });
    // With the client id's item deleted as well, a later opt-in starts from nothing and counts as
    // NewInstall.
    UserDefaults::standard().remove(InstallIdentity::deviceIdKey);
    AppLog::info(QStringLiteral("🪪 cleared analytics identity (opt-out)"));
    m_analytics->reset();
    m_analytics->optOut();
    m_analytics->close();
    m_analyticsStarted = false;
    logClient(analyticsName, QStringLiteral(" collection disabled"));
}

void TelemetryManager::track(AnalyticsEvent event, const QVariantMap &properties)
{
    // Consent is read from the defaults at each call, so a changed flag takes effect without a
    // restart.
    if (!m_analyticsStarted || !isCollectionEnabled())
        return;
    if (m_heldUntilIdentified) {
        // Holds the caller's own properties rather than the merged ones. The common properties are
        // added and the breadcrumb is written at replay, so neither happens twice.
        m_heldUntilIdentified->append([this, event, properties] { track(event, properties); });
        return;
    }
    const QVariantMap merged = eventProperties(properties);
    addEventBreadcrumb(event, merged);
    m_analytics->capture(rawValue(event), merged);
}

void TelemetryManager::screen(const QString &name, const QVariantMap &properties)
{
    if (!m_analyticsStarted || !isCollectionEnabled())
        return;
    if (m_heldUntilIdentified) {
        m_heldUntilIdentified->append([this, name, properties] { screen(name, properties); });
        return;
    }
    const QVariantMap merged = eventProperties(properties);
    trackScreen(name, merged);
    m_analytics->screen(name, merged);
}

QVariantMap TelemetryManager::eventProperties(const QVariantMap &properties) const
{
    QVariantMap merged{
        {QStringLiteral("environment"), environmentName()},
        {QStringLiteral("build_channel"), bundleIdentifierIsDev() ? QStringLiteral("dev") : QStringLiteral("production")},
        {QStringLiteral("distribution_channel"), distributionChannel()},
        {QStringLiteral("app_version"), BundleInfo::string(BundleInfo::shortVersionKey).value_or(QStringLiteral("0"))},
        {QStringLiteral("build_number"), BundleInfo::string(BundleInfo::buildNumberKey).value_or(QStringLiteral("0"))},
    };
    // The caller's values are inserted last and win: passing "app_version" replaces the one from
    // the bundle.
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

void TelemetryManager::addEventBreadcrumb(AnalyticsEvent event, const QVariantMap &properties)
{
    if (!m_crashReportsStarted)
        return;
    m_crashReports->addBreadcrumb({QStringLiteral("info"), QStringLiteral("analytics.event"), QStringLiteral("default"),
                                   rawValue(event), properties});
}

// Leaves only a breadcrumb for the crash reports; the analytics event itself is sent by screen().
void TelemetryManager::trackScreen(const QString &name, const QVariantMap &properties)
{
    if (!m_crashReportsStarted)
        return;
    m_crashReports->addBreadcrumb({QStringLiteral("info"), QStringLiteral("analytics.screen"), QStringLiteral("navigation"),
                                   name, properties});
}

// The distinct id stays the client id: the user id is attached as a property and identify() is not
// called. An empty user id is ignored.
void TelemetryManager::identifyUser(const QString &userId)
{
    if (!m_analyticsStarted || !isCollectionEnabled() || userId.isEmpty())
        return;
    if (m_heldUntilIdentified) {
        m_heldUntilIdentified->append([this, userId] { identifyUser(userId); });
        return;
    }
    m_analytics->registerSuperProperties({{QStringLiteral("user_id"), userId}});
    // Sent straight to the client, so it gets neither the common properties of eventProperties()
    // nor a breadcrumb; the AccountLinked event below gets both.
    m_analytics->capture(QStringLiteral("$set"),
                         {{QStringLiteral("$set"), QVariantMap{{QStringLiteral("user_id"), userId}}}});
    track(AnalyticsEvent::AccountLinked, {{QStringLiteral("user_id"), userId}});
}

std::optional<QString> TelemetryManager::analyticsDistinctId() const
{
    if (!m_analyticsStarted || !isCollectionEnabled())
        return std::nullopt;
    // An id made up only of white space is trimmed to nothing and reported as none, so callers do
    // not have to handle a blank id.
    const QString id = m_analytics->distinctId().trimmed();
    return id.isEmpty() ? std::nullopt : std::optional(id);
}

QString TelemetryManager::distributionChannel()
{
    return BundleInfo::string(BundleInfo::releaseChannelKey).value_or(QStringLiteral("development"));
}

QString TelemetryManager::releaseName()
{
    const auto identifier = BundleInfo::string(BundleInfo::identifierKey);
    return identifier.value_or(QStringLiteral("kestrel9")) + QLatin1Char('@')
           + BundleInfo::string(BundleInfo::shortVersionKey).value_or(QStringLiteral("0")) + QLatin1Char('+')
           + BundleInfo::string(BundleInfo::buildNumberKey).value_or(QStringLiteral("0"));
}

QString TelemetryManager::gitCommit()
{
    return BundleInfo::string(BundleInfo::gitCommitKey).value_or(QStringLiteral("unknown"));
}
