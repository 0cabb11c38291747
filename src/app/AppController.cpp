/*
 * Routes the window from one screen to the next. The credentials read sets m_paired and chooses
 * the first screen; later, changes of the connection state and of the setup phase are queued to
 * the event loop and meet in advanceAfterConnect(), which picks setup, the celebration or the
 * chat. The chat is connected here only when m_paired is true and a model context is attached, and
 * whichever of the two arrives last triggers it. Waiting tasks hold a QPointer to the object they
 * use and test it before going on, because that object may be gone by then.
 */
#include "app/AppController.h"

#include "app/ShellSession.h"
#include "core/AppLog.h"
#include "gateway/MatrixCredentialStore.h"
#include "gateway/MatrixPairing.h"
#include "onboarding/OnboardingManager.h"
#include "platform/UserDefaults.h"
#include "rooms/ChatViewModel.h"
#include "rooms/SessionApi.h"
#include "session/SetupProgress.h"
#include "telemetry/TelemetryManager.h"
#include "updates/MacUpdater.h"
#include "updates/VersionPolicyManager.h"

#include <QJSEngine>
#include <QPointer>

#include <utility>

namespace {

// Not owned here. The destructor clears it if it still points at the object being destroyed, so
// create() cannot hand out a dangling pointer.
AppController *qmlInstance = nullptr;

} // namespace

AppController::Screen AppController::firstScreen(bool hasStoredCredentials, bool didCompleteFirstSetup)
{
    if (!hasStoredCredentials)
        return Screen::Onboarding;
    return didCompleteFirstSetup ? Screen::Chat : Screen::AppConnecting;
}

AppController::AppController(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
    const QPointer<AppController> self(this);
    // The first screen waits for the stored credentials: the keyring may first ask the user to
    // unlock it. Meanwhile the window shows its plain background.
    m_credentialsRead = TaskHandle::start("kestrel9App.readCredentials", [self](CancelToken) -> QCoro::Task<> {
        if (self)
            co_await self->readCredentials(false);
    });
    // A reaction runs once the change that caused it is complete, with the value it brought.
    connect(&m_deps.chat, &ChatViewModel::connectionStateChanged, this, [this, self] {
        // Copied while the signal is being delivered: by the time the queued call runs, the chat
        // may already be in another state.
        const ConnectionState state = m_deps.chat.connectionState();
        QMetaObject::invokeMethod(
            this, [self, state] {
                if (self)
                    self->handleConnectionStateChange(state);
            },
            Qt::QueuedConnection);
    });
    // The signal goes on at once so that QML bindings follow the phase, while the routing waits
    // for the event loop. No value travels with it: advanceAfterConnect() reads the phase that
    // holds when it runs.
    connect(&m_deps.session, &ShellSession::setupPhaseChanged, this, [this] {
        emit setupPhaseChanged();
        QMetaObject::invokeMethod(this, &AppController::handleSetupPhaseChange, Qt::QueuedConnection);
    });
    connect(&m_deps.session, &ShellSession::setupStalledChanged, this, &AppController::setupStalledChanged);
    connect(&m_deps.updater, &MacUpdater::mandatoryVersionChanged, this, &AppController::upgradeGateChanged);
    connect(&m_deps.versionPolicy, &VersionPolicyManager::actionChanged, this, &AppController::upgradeGateChanged);
}

AppController::~AppController()
{
    if (m_celebrationTimer)
        m_celebrationTimer->cancel();
    if (m_credentialsRead)
        m_credentialsRead->cancel();
    if (qmlInstance == this)
        qmlInstance = nullptr;
}

void AppController::setQmlInstance(AppController *instance)
{
    qmlInstance = instance;
}

AppController *AppController::create(QQmlEngine *, QJSEngine *)
{
    if (!qmlInstance)
        qFatal("AppController: QML asked for the shell before the application made it");
    // The QML engine would otherwise take ownership of the singleton and delete it along with
    // itself, although the application made it.
    QJSEngine::setObjectOwnership(qmlInstance, QJSEngine::CppOwnership);
    return qmlInstance;
}

std::optional<AppController::UpgradeGate> AppController::upgradeGate() const
{
    // An empty version counts as no mandatory update and lets the policy decide. The updater knows
    // only the version to install, so a mandatory "2.0" gives upgradeRecommendedVersion() "2.0",
    // empty minimum version and message texts, and upgradeShowsInstallAction() true.
    if (const std::optional<QString> &mandatory = m_deps.updater.mandatoryVersion(); mandatory && !mandatory->isEmpty())
        return UpgradeGate{std::nullopt, *mandatory, std::nullopt, true};
    const VersionPolicyManager::Action &policy = m_deps.versionPolicy.action();
    // Other kinds of policy action do not block the window.
    if (policy.kind == VersionPolicyManager::Action::Kind::ForceUpgrade)
        return UpgradeGate{policy.minVersion, policy.recommended, policy.message, false};
    return std::nullopt;
}

QString AppController::upgradeMinVersion() const
{
    const auto gate = upgradeGate();
    return gate ? gate->minVersion.value_or(QString()) : QString();
}

QString AppController::upgradeRecommendedVersion() const
{
    const auto gate = upgradeGate();
    return gate ? gate->recommended.value_or(QString()) : QString();
}

QString AppController::upgradeMessage() const
{
    const auto gate = upgradeGate();
    return gate ? gate->message.value_or(QString()) : QString();
}

bool AppController::upgradeShowsInstallAction() const
{
    const auto gate = upgradeGate();
    return gate && gate->showMacInstallAction;
}

int AppController::setupPhaseValue() const
{
    return int(m_deps.session.setupPhase());
}

bool AppController::setupStalled() const
{
    return m_deps.session.setupStalled();
}

OnboardingManager *AppController::onboardingManagerObject() const
{
    return &m_deps.onboarding;
}

void AppController::attachModelContext(std::shared_ptr<ModelContext> context)
{
    m_deps.chat.setModelContext(context);
    // Kept as well as passed on, because the credentials may be read later than this;
    // applyCredentials() then connects with it.
    m_modelContext = context;
    // An optional without a value does not equal true, so neither credentials still unread nor a
    // locked keyring lets a connect through.
    if (m_paired == true)
        m_deps.chat.connectAccount(std::move(context));
}

QCoro::Task<> AppController::readCredentials(bool retrying)
{
    const QPointer<AppController> self(this);
    // The permission to ask for an unlock has to be in place before the read below starts. The
    // read at launch skips this step.
    if (retrying) {
        co_await m_deps.allowUnlockPrompts();
        if (!self)
            co_return;
    }
    const MatrixCredentialStore::Loaded loaded = co_await m_deps.readCredentials();
    if (!self)
        co_return;
    applyCredentials(loaded);
}

void AppController::applyCredentials(const MatrixCredentialStore::Loaded &loaded)
{
    if (loaded.isKeyringUnanswered()) {
        // Still paired: nothing is deleted and nothing connects until the keyring answers.
        m_paired.reset();
        AppLog::info(QStringLiteral("🔐 the keyring holding the sign-in did not answer; showing the locked-keyring screen"));
        setCurrentScreen(Screen::KeyringLocked);
    } else {
        m_paired = loaded.isFound();
        // The request is cleared as it is read, so it opens the code screen once. When credentials
        // are found, && stops before the exchange and the request plays no part.
        const bool codeEntry = !*m_paired && std::exchange(m_pairingCodeEntryAsked, false);
        setCurrentScreen(codeEntry ? Screen::EnterPairingCode : firstScreen(*m_paired, didCompleteFirstSetup()));
    }
    // Comes after the screen is set, and the flag is raised before the signal, so a slot sees both
    // in place. The locked-keyring screen counts as a first screen too; a later retry does not
    // emit this again.
    if (!m_firstScreenChosen) {
        m_firstScreenChosen = true;
        emit firstScreenChosen();
    }
    // Reached after the launch read and after a keyring retry. If the window has not delivered its
    // context yet, attachModelContext() makes this call instead.
    if (m_paired == true && m_modelContext)
        m_deps.chat.connectAccount(*m_modelContext);
}

void AppController::retryKeyring()
{
    // A second press during a read would replace the running task's handle and start another read
    // beside it.
    if (m_keyringRetrying || m_currentScreen != Screen::KeyringLocked)
        return;
    m_keyringRetrying = true;
    emit keyringRetryingChanged();
    const QPointer<AppController> self(this);
    m_credentialsRead = TaskHandle::start("kestrel9App.retryKeyring", [self](CancelToken) -> QCoro::Task<> {
        if (!self)
            co_return;
        co_await self->readCredentials(true);
        if (!self)
            co_return;
        // Lowered whatever the read found. If the keyring stayed silent again, the screen is still
        // KeyringLocked and the user can try once more.
        self->m_keyringRetrying = false;
        emit self->keyringRetryingChanged();
    });
}

void AppController::finishOnboarding()
{
    const QPointer<AppController> self(this);
    m_credentialsRead = TaskHandle::start("kestrel9App.finishOnboarding", [self](CancelToken) -> QCoro::Task<> {
        if (!self)
            co_return;
        const MatrixCredentialStore::Loaded loaded = co_await self->m_deps.readCredentials();
        if (!self)
            co_return;
        // Unlike applyCredentials(), this leaves m_paired alone and connects nothing; it only
        // chooses a screen. Stored credentials lead to Chat or AppConnecting, depending on the
        // setup flag. Without any, the code screen follows, because firstScreen() would send the
        // user back to the onboarding just finished.
        if (loaded.isKeyringUnanswered())
            self->setCurrentScreen(Screen::KeyringLocked);
        else
            self->setCurrentScreen(loaded.isFound() ? firstScreen(true, self->didCompleteFirstSetup())
                                                    : Screen::EnterPairingCode);
    });
}

void AppController::submitPairingCode(const QString &text)
{
    // Tested before the text is looked at, so a second submission neither changes the error
    // message nor disturbs the pairing under way.
    if (m_currentScreen == Screen::PairingConnecting) {
        AppLog::info(QStringLiteral("🔗 Ignoring duplicate pairing while already connecting"));
        return;
    }
    // A text without a code's six digits (only other numerals, say) is never redeemed: an empty or
    // short code cannot pair, and redeeming it would still sign this computer out first.
    const QString code = MatrixPairing::normalizePairingCode(text.trimmed());
    if (code.size() != MatrixPairing::codeLength) {
        setErrorMessage(QStringLiteral("Enter a pairing code"));
        return;
    }
    setErrorMessage(std::nullopt);
    // Raised for a pairing only, so an ordinary reconnect later goes to the chat without a
    // celebration.
    setShouldCelebrateFirstConnection(true);
    m_deps.telemetry.track(AnalyticsEvent::PairingCodeSubmitted, {{QStringLiteral("input_type"), QStringLiteral("code")}});
    m_deps.telemetry.track(AnalyticsEvent::PairingStarted, {{QStringLiteral("flow"), QStringLiteral("matrix_join")}});
    // The screen moves before the pairing starts: from here on a repeated submission is refused,
    // and a failure finds PairingConnecting, one of the screens that handleConnectionStateChange()
    // takes back to onboarding with the message.
    setCurrentScreen(Screen::PairingConnecting);
    m_deps.session.startPairing(code);
}

void AppController::showPairingCodeEntry()
{
    if (!m_firstScreenChosen) {
        m_pairingCodeEntryAsked = true;
        return;
    }
    // Only the screens of an unpaired computer give way to it: a pairing that has just succeeded
    // moved on from them, and the locked-keyring screen is still paired.
    if (m_currentScreen == Screen::PairingConnecting) {
        AppLog::info(QStringLiteral("🔗 Pairing-code screen not opened while a pairing connects"));
        return;
    }
    if (m_currentScreen != Screen::Onboarding && m_currentScreen != Screen::EnterPairingCode) {
        AppLog::info(QStringLiteral("🔗 Pairing-code screen not opened: this computer is paired"));
        return;
    }
    setCurrentScreen(Screen::EnterPairingCode);
}

void AppController::abandonPairing()
{
    // The pairing still under way stops first, so that nothing it brings back later is saved or
    // connected and the sign-out below runs on a quiet session.
    m_deps.session.cancelPairing();
    // If this raises a state change, its reaction is queued and runs after this method has moved
    // to Onboarding. Disconnected does nothing on that screen, so the onboarding is not restarted
    // a second time.
    m_deps.chat.setConnectionState(ConnectionState::disconnected());
    // Events tracked from now on must not carry the user of the abandoned sign-in.
    if (m_deps.telemetry.analyticsStarted())
        m_deps.telemetry.analyticsClient().unregisterSuperProperty(QStringLiteral("user_id"));
    const QPointer<ChatViewModel> chat(&m_deps.chat);
    // Nothing waits for the sign-out: the screen changes while it runs. The task guards the chat
    // alone because it uses nothing of this controller.
    m_signOutTask = TaskHandle::start("kestrel9App.abandonPairing", [chat](CancelToken) -> QCoro::Task<> {
        if (chat)
            co_await chat->matrixSession().signOut();
    });
    setErrorMessage(std::nullopt);
    setShouldCelebrateFirstConnection(false);
    restartConnectOnlyOnboarding();
}

void AppController::retrySetup()
{
    m_deps.session.rearmSetupStallWatchdog();
}

void AppController::handleConnectionStateChange(const ConnectionState &state)
{
    switch (state.kind()) {
    case ConnectionState::Kind::Connected:
        setErrorMessage(std::nullopt);
        advanceAfterConnect();
        return;
    case ConnectionState::Kind::Disconnected:
        // PairingConnecting is left out because redeeming a code signs this computer out first;
        // that disconnect must not throw the user back to onboarding in the middle of a pairing.
        if (m_currentScreen == Screen::Chat || m_currentScreen == Screen::AppConnecting || m_currentScreen == Screen::Setup) {
            setShouldCelebrateFirstConnection(false);
            restartConnectOnlyOnboarding();
        }
        return;
    case ConnectionState::Kind::Failed:
        // The keyring holding the token did not answer: still paired, so no onboarding.
        if (state.message() == MatrixCredentialStore::keyringUnanswered
            && (m_currentScreen == Screen::AppConnecting || m_currentScreen == Screen::Setup)) {
            setCurrentScreen(Screen::KeyringLocked);
            return;
        }
        // A failure while the chat is open changes neither the screen nor the error message.
        if (m_currentScreen == Screen::PairingConnecting || m_currentScreen == Screen::AppConnecting
            || m_currentScreen == Screen::Setup) {
            setShouldCelebrateFirstConnection(false);
            // Set before the move, so onboarding opens with the reason already there;
            // restartConnectOnlyOnboarding() does not clear it.
            setErrorMessage(state.message());
            restartConnectOnlyOnboarding();
        }
        return;
    case ConnectionState::Kind::Connecting:
    case ConnectionState::Kind::Reconnecting:
        return;
    }
}

void AppController::handleSetupPhaseChange()
{
    if (m_deps.chat.connectionState().is(ConnectionState::Kind::Connected))
        advanceAfterConnect();
}

void AppController::advanceAfterConnect()
{
    // The call that led here was queued, so the connection may have dropped since. The live state
    // decides, and a lost connection moves nothing.
    if (!m_deps.chat.connectionState().is(ConnectionState::Kind::Connected))
        return;
    // The stored flag outweighs the phase. With the phase still at 0 (connecting), a returning
    // user whose flag is true goes on to the chat, while a first run shows Setup until the phase
    // is Ready. The celebration flag is not touched while Setup shows, so the celebration follows
    // once setup is done.
    if (m_deps.session.setupPhase() != ShellSession::SetupPhase::Ready && !didCompleteFirstSetup())
        setCurrentScreen(Screen::Setup);
    else if (m_shouldCelebrateFirstConnection)
        showConnectedCelebration();
    else
        setCurrentScreen(Screen::Chat);
}

void AppController::showConnectedCelebration()
{
    if (m_currentScreen == Screen::ConnectedCelebration)
        return;
    // Lowered as the celebration begins, so one pairing celebrates once.
    setShouldCelebrateFirstConnection(false);
    setCurrentScreen(Screen::ConnectedCelebration);
    const QPointer<AppController> self(this);
    m_celebrationTimer = TaskHandle::start("kestrel9App.showConnectedCelebration",
                                           [self, sleep = m_deps.sleep](CancelToken token) -> QCoro::Task<> {
                                               // A cancelled wait ends at once and still moves on.
                                               const bool slept = co_await sleep(celebrationDuration, token);
                                               Q_UNUSED(slept);
                                               // The screen may have changed during the three
                                               // seconds. Without this test the timer would pull
                                               // the user from wherever they are now into the chat.
                                               if (self && self->m_currentScreen == Screen::ConnectedCelebration)
                                                   self->setCurrentScreen(Screen::Chat);
                                           });
}

void AppController::restartConnectOnlyOnboarding()
{
    // The manager is put into its connect-only flow before the screen moves, so the onboarding
    // view does not come up on the previous run's state.
    m_deps.onboarding.resetOnboarding();
    m_deps.onboarding.startConnectOnly();
    setCurrentScreen(Screen::Onboarding);
}

void AppController::setCurrentScreen(Screen screen)
{
    // Setting the same screen again is harmless and silent, so callers need not compare first. The
    // new value is stored before the signal, and slots that read currentScreen() get it.
    if (screen == m_currentScreen)
        return;
    m_currentScreen = screen;
    emit currentScreenChanged();
}

void AppController::setErrorMessage(std::optional<QString> message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

void AppController::setShouldCelebrateFirstConnection(bool celebrate)
{
    if (celebrate == m_shouldCelebrateFirstConnection)
        return;
    m_shouldCelebrateFirstConnection = celebrate;
    emit shouldCelebrateFirstConnectionChanged();
}

bool AppController::didCompleteFirstSetup() const
{
    // Read anew at each call instead of being cached, so a setup completed during this run counts
    // at once. No stored value means not completed.
    return m_deps.defaults.boolean(SetupProgress::didCompleteFirstSetupKey).value_or(false);
}
