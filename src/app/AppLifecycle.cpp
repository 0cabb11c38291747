/*
 * Carries out what is due when the window appears, when the application becomes active and when it
 * goes to the background. The start-up task refreshes the version policy before its own update
 * check, while activate() runs connect, policy and update check side by side. activate() and
 * recordAppClosed() mark the two ends of one use and measure it. A policy refresh may raise the
 * legal re-consent sheet, which takes turns with the founder prompt: checkPendingFounderPrompt()
 * shows nothing while either is up, and it runs again after either closes.
 */
#include "app/AppLifecycle.h"

#include "app/AppController.h"
#include "app/ShellSession.h"
#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/BundleInfo.h"
#include "gateway/MatrixCredentialStore.h"
#include "gateway/MatrixEnvironment.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "rooms/ChatViewModel.h"
#include "rooms/SessionApi.h"
#include "support/FounderChatPromptStore.h"
#include "telemetry/TelemetryManager.h"
#include "updates/MacUpdater.h"
#include "updates/VersionPolicyManager.h"

#include <QJSEngine>
#include <QPointer>

#include <cmath>

namespace {

AppLifecycle *qmlInstance = nullptr;

// Posted by the push handling after it stored a founder prompt a push delivered.
const QString founderPromptRequestedNotification = QStringLiteral("kestrel9.FounderChatPromptRequested");

} // namespace

// The consent and prompt members are built from m_deps and not from the parameter, which has been
// moved from by then. C++ initialises members in the order of their declaration, so m_deps must
// stay declared ahead of both.
AppLifecycle::AppLifecycle(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_consent(&m_deps.defaults, &m_deps.telemetry)
    , m_founderPrompt({m_deps.telemetry, m_deps.handOff, m_deps.promptStore})
{
    // Dependencies left empty get the real implementation here; those the caller supplied are
    // kept.
    if (!m_deps.clock)
        m_deps.clock = &BootClock::now;
    if (!m_deps.sleep)
        m_deps.sleep = &BootClock::sleep;
    // The credentials file is enough to know a connect is due; the connect itself reads the token
    // from the secret store without holding up the event loop.
    if (!m_deps.hasStoredCredentials)
        m_deps.hasStoredCredentials = [] { return MatrixCredentialStore::readFile().has_value(); };
    if (!m_deps.consumeOpenSource)
        m_deps.consumeOpenSource = [&defaults = m_deps.defaults] { return PushOpenSource(&defaults).consumeOpenSource(); };

    // Before anything can check for updates: an activation's check may stage an update while the
    // start-up task still waits for the version policy, and its popup must know what was shown.
    m_deps.updater.loadPopupShownVersions();
    connect(&m_scenePhase, &ScenePhase::phaseChanged, this, &AppLifecycle::handleScenePhase);
    connect(&m_founderPrompt, &FounderChatPromptModel::dismissRequested, this, &AppLifecycle::founderPromptDismissed);
    NotificationCenter &notifications =
        m_deps.notifications ? *m_deps.notifications : NotificationCenter::defaultCenter();
    m_promptRequestedObserver = notifications.addObserver(
        founderPromptRequestedNotification, this, [this](const NotificationCenter::Notification &) {
            checkPendingFounderPrompt();
        });
}

AppLifecycle::~AppLifecycle()
{
    // The observer's callback uses this object, so it is removed before anything else is taken
    // down.
    NotificationCenter::removeObserver(m_promptRequestedObserver);
    if (m_startupTask)
        m_startupTask->cancel();
    if (m_promptRecheck)
        m_promptRecheck->cancel();
    if (qmlInstance == this)
        qmlInstance = nullptr;
}

void AppLifecycle::setQmlInstance(AppLifecycle *instance)
{
    qmlInstance = instance;
}

AppLifecycle *AppLifecycle::create(QQmlEngine *, QJSEngine *)
{
    if (!qmlInstance)
        qFatal("AppLifecycle: QML asked for the lifecycle before the application made it");
    QJSEngine::setObjectOwnership(qmlInstance, QJSEngine::CppOwnership);
    return qmlInstance;
}

QString AppLifecycle::durationBucket(double seconds)
{
    // The upper bounds are exclusive and apply to the unrounded value: 29.6 seconds falls in
    // "0_29s" although roundedSeconds() makes it 30, and exactly 30 falls in "30_119s".
    if (seconds < 30)
        return QStringLiteral("0_29s");
    if (seconds < 120)
        return QStringLiteral("30_119s");
    if (seconds < 300)
        return QStringLiteral("120_299s");
    if (seconds < 900)
        return QStringLiteral("300_899s");
    return QStringLiteral("900s_plus");
}

qint64 AppLifecycle::roundedSeconds(double seconds)
{
    // llround() rounds halves away from zero, so 2.5 becomes 3.
    return std::llround(seconds);
}

QString AppLifecycle::foregroundedLine()
{
    // The texts go in through a single arg() call, which does not search inserted text for further
    // place markers. A missing build number shows as "?".
    return QStringLiteral("📲 foregrounded — kestrel9 v%1 (build %2) env=%3")
        .arg(currentAppVersion(), BundleInfo::string(BundleInfo::buildNumberKey).value_or(QStringLiteral("?")),
             MatrixEnvironment::isStaging() ? QStringLiteral("stage") : QStringLiteral("prod"));
}

int AppLifecycle::currentTermsVersion() const
{
    // Until a policy refresh has brought a version, the one stored with the consent is used.
    return m_currentTermsVersion.value_or(m_consent.storedVersion());
}

void AppLifecycle::windowAppeared()
{
    checkPendingFounderPrompt();
    startStartupTask();
}

void AppLifecycle::startStartupTask()
{
    const QPointer<AppLifecycle> self(this);
    const QPointer<MacUpdater> updater(&m_deps.updater);
    m_startupTask = TaskHandle::start("kestrel9App.startupTask", [self, updater](CancelToken) -> QCoro::Task<> {
        if (!self)
            co_return;
        QCoro::Task<> refresh = self->refreshVersionPolicy();
        co_await std::move(refresh);
        // After the wait only the updater is tested, because nothing below touches the lifecycle.
        if (!updater)
            co_return;
        // Loaded when the lifecycle was made already; whatever was stored since joins in.
        updater->loadPopupShownVersions();
        // The check is not waited for; the updater throttles and de-duplicates checks itself.
        TaskHandle::start("kestrel9App.startupTask.checkForUpdate", [updater](CancelToken) -> QCoro::Task<> {
            if (updater)
                co_await updater->checkForUpdate();
        });
        updater->startHourlyLoop();
    });
}

void AppLifecycle::activate()
{
    AppLog::info(foregroundedLine());
    // recordAppClosed() measures the use from this moment and then clears it.
    m_activeSessionStartedAt = m_deps.clock();
    m_deps.chat.refreshRoomsFromStore();
    SessionApi &session = m_deps.chat.matrixSession();
    // The user is coming back to this room, so its unread count goes to zero.
    if (const std::optional<QString> activeRoom = session.activeRoomId())
        m_deps.session.setUnreadCount(*activeRoom, 0, true);

    // Connect, version policy and update check run side by side; nothing here waits for them.
    if (m_deps.controller.currentScreen() == AppScreen::Screen::Chat && m_deps.hasStoredCredentials()) {
        const QPointer<ChatViewModel> chat(&m_deps.chat);
        TaskHandle::start("kestrel9App.activation.connect", [chat](CancelToken) -> QCoro::Task<> {
            if (chat)
                co_await chat->matrixSession().connectGateway();
        });
    }
    const QPointer<AppLifecycle> self(this);
    TaskHandle::start("kestrel9App.activation.refreshVersionPolicy", [self](CancelToken) -> QCoro::Task<> {
        if (!self)
            co_return;
        QCoro::Task<> refresh = self->refreshVersionPolicy();
        co_await std::move(refresh);
    });
    const QPointer<MacUpdater> updater(&m_deps.updater);
    TaskHandle::start("kestrel9App.activation.checkForUpdate", [updater](CancelToken) -> QCoro::Task<> {
        if (updater)
            co_await updater->checkForUpdate();
    });

    const PushOpenSource::OpenSource opened = m_deps.consumeOpenSource();
    QVariantMap properties{{QStringLiteral("source"), opened.source},
                           {QStringLiteral("session_count"), session.rooms().size()}};
    // The property is left out, not sent empty, when the source carries no push id.
    if (opened.pushId)
        properties.insert(QStringLiteral("push_id"), *opened.pushId);
    m_deps.telemetry.track(AnalyticsEvent::AppOpened, properties);

    checkPendingFounderPrompt();
}

void AppLifecycle::recordAppClosed()
{
    // Without a start time there is no use to close, so a second move to the background does not
    // report the same use twice.
    if (!m_activeSessionStartedAt)
        return;
    // An activation at 10 s and a close at 135.5 s on the clock give 125.5 seconds, reported as
    // 126 in the bucket "120_299s".
    const double seconds =
        std::chrono::duration<double>(m_deps.clock() - *m_activeSessionStartedAt).count();
    m_deps.telemetry.track(AnalyticsEvent::AppClosed,
                           {{QStringLiteral("session_duration_seconds"), roundedSeconds(seconds)},
                            {QStringLiteral("session_duration_bucket"), durationBucket(seconds)}});
    // The use is over: what it queued leaves now rather than with the next batch.
    if (m_deps.telemetry.analyticsStarted())
        m_deps.telemetry.analyticsClient().flush();
    m_activeSessionStartedAt.reset();
}

QCoro::Task<> AppLifecycle::refreshVersionPolicy()
{
    const QPointer<AppLifecycle> self(this);
    co_await m_deps.versionPolicy.checkVersionPolicy();
    if (!self)
        co_return;
    // Without a terms version there is nothing to compare a consent with: the stored consent and
    // the sheet stay as they are.
    const std::optional<int> version = m_deps.versionPolicy.currentTermsVersion();
    if (!version)
        co_return;
    // Tagging first makes an acceptance given with the first code count as acceptance of these terms.
    m_consent.migrateConsentVersion(*version);
    // Refreshes repeat at each activation, so the signal is kept for a version that really
    // differs, the first one included.
    if (m_currentTermsVersion != version) {
        m_currentTermsVersion = version;
        emit currentTermsVersionChanged();
    }
    // Works in both directions: a refresh that finds the consent sufficient lowers a sheet still
    // showing, and a waiting founder prompt gets its turn.
    setShowLegalReconsentModal(m_consent.needsReconsent(*version));
}

void AppLifecycle::checkPendingFounderPrompt()
{
    // Has to come before the store is asked, so that a prompt which cannot show yet stays there
    // for a later check.
    if (m_founderPromptRequest || m_showLegalReconsentModal)
        return;
    std::optional<FounderChatPromptRequest> request = promptStore().consumePendingFounderPrompt();
    if (!request)
        return;
    // Stored before present() and the signal, so a further check made during either of them stops
    // at the test above.
    m_founderPromptRequest = std::move(request);
    m_founderPrompt.present(*m_founderPromptRequest);
    emit showsFounderPromptChanged();
}

void AppLifecycle::acceptLegalReconsent()
{
    setShowLegalReconsentModal(false);
}

void AppLifecycle::handleScenePhase(ScenePhase::Phase phase)
{
    switch (phase) {
    case ScenePhase::Phase::Active:
        activate();
        return;
    case ScenePhase::Phase::Background:
        recordAppClosed();
        return;
    // Neither starts nor ends a use, so the measured time runs on.
    case ScenePhase::Phase::Inactive:
        return;
    }
}

void AppLifecycle::founderPromptDismissed()
{
    // A repeated dismissal finds no request and must neither signal again nor start another wait.
    if (!m_founderPromptRequest)
        return;
    m_founderPromptRequest.reset();
    emit showsFounderPromptChanged();
    // The next waiting prompt shows a moment later, once this one has gone from the screen.
    const QPointer<AppLifecycle> self(this);
    // The handle is kept so that the destructor can cancel the wait. The sleep function is copied
    // into the task, which therefore does not reach into the lifecycle while waiting.
    m_promptRecheck = TaskHandle::start("kestrel9App.founderPromptDismissed",
                                        [self, sleep = m_deps.sleep](CancelToken token) -> QCoro::Task<> {
                                            const bool slept = co_await sleep(founderPromptRecheckDelay, token);
                                            Q_UNUSED(slept);
                                            if (self)
                                                self->checkPendingFounderPrompt();
                                        });
}

void AppLifecycle::setShowLegalReconsentModal(bool show)
{
    // Each policy refresh passes through here, mostly useful for its silence: an unchanged value
    // neither signals nor looks for a founder prompt.
    if (show == m_showLegalReconsentModal)
        return;
    // Must be stored before the check at the end, because checkPendingFounderPrompt() returns at
    // once while this flag is set.
    m_showLegalReconsentModal = show;
    emit showLegalReconsentModalChanged();
    // A founder prompt that waited behind the re-consent sheet may show now.
    if (!show)
        checkPendingFounderPrompt();
}

FounderChatPromptStore &AppLifecycle::promptStore() const
{
    // The shared store serves when no store was supplied.
    return m_deps.promptStore ? *m_deps.promptStore : FounderChatPromptStore::shared();
}
