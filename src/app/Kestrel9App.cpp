/*
 * Builds the application's shared objects in dependency order and ties them together. The chat
 * view model and the shell session come first, because the controller, the lifecycle and the
 * sessions shell all take references to them. After that the push handlers are installed and
 * telemetry is configured; registerWithQml() is a separate step that hands the finished objects to
 * QML. The destructor clears the push handlers before the members go.
 */
#include "app/Kestrel9App.h"

#include "app/MatrixShellSession.h"
#include "app/PushNotificationManager.h"
#include "app/ShellSession.h"
#include "core/AppLog.h"
#include "onboarding/OnboardingManager.h"
#include "platform/UserDefaults.h"
#include "rooms/MatrixSessionApi.h"
#include "session/MatrixSession.h"
#include "telemetry/TelemetryManager.h"
#include "updates/MacUpdater.h"
#include "updates/VersionPolicyManager.h"

#include <QPointer>

Kestrel9App::Kestrel9App(Options options)
    : m_telemetry(options.telemetry ? *options.telemetry : TelemetryManager::shared()),
      m_versionPolicy(options.versionPolicy ? *options.versionPolicy : VersionPolicyManager::shared()),
      m_onboardingManager(std::make_unique<OnboardingManager>(UserDefaults::standard(), m_telemetry)),
      m_updater(options.updater ? *options.updater : MacUpdater::shared())
{
    // Must run before the dependencies below, which dereference both pointers it fills.
    buildSession(options);

    AppController::Dependencies dependencies{*m_chatViewModel, *m_shellSession, *m_onboardingManager,
                                             m_versionPolicy, m_updater, m_telemetry, UserDefaults::standard()};
    // An empty function is not copied over, so the default that Dependencies carries stays in
    // force; the same holds for readCredentials.
    if (options.sleep)
        dependencies.sleep = std::move(options.sleep);
    if (options.readCredentials)
        dependencies.readCredentials = std::move(options.readCredentials);
    m_controller = std::make_unique<AppController>(std::move(dependencies));
    AppLifecycle::Dependencies lifecycle{*m_chatViewModel, *m_shellSession, *m_controller, m_versionPolicy,
                                         m_updater, m_telemetry, UserDefaults::standard()};
    // Unlike the controller's functions, these two are handed on even when empty, and the
    // lifecycle falls back to the continuous clock itself.
    lifecycle.clock = std::move(options.lifecycleClock);
    lifecycle.sleep = std::move(options.founderPromptSleep);
    m_lifecycle = std::make_unique<AppLifecycle>(std::move(lifecycle));
    m_links = std::make_unique<IncomingLinks>(*m_controller, m_telemetry);
    // Declared last in the class and so destroyed first, which keeps the raw controller pointer in
    // its lambda valid for as long as the shell can call it.
    m_sessionsShell = std::make_unique<SessionsShell>(SessionsShell::Dependencies{
        *m_chatViewModel, *m_shellSession,
        // Behind the forced-upgrade gate the chat does not show.
        [controller = m_controller.get()] {
            return controller->currentScreen() == AppScreen::Screen::Chat && !controller->showsUpgradeGate();
        },
        m_telemetry, UserDefaults::standard()});

    // Pushes act on this chat view model's session; the handlers replace any set before.
    const QPointer<ShellSession> session(m_shellSession.get());
    // The push manager is shared by the process and can outlive this object, so its handlers
    // capture a weak pointer and do nothing once the session is gone; a wake then answers false.
    PushNotificationManager &push = PushNotificationManager::shared();
    push.setBackgroundWakeHandler([session]() -> QCoro::Task<bool> {
        if (!session)
            co_return false;
        const bool woke = co_await session->handleBackgroundWake();
        co_return woke;
    });
    push.setOpenRoomHandler([session](const QString &roomId) {
        if (session)
            session->openRoomFromPush(roomId);
    });

    // A missing, unreadable or non-object "dev-config" configures telemetry with nothing.
    m_telemetry.configureTelemetry(TelemetryManager::readBundledSettings(
        options.devConfigPath.isEmpty() ? TelemetryManager::settingsResource : options.devConfigPath));

    AppLog::info(QStringLiteral("💬 [intercom] startIfConfigured skipped on macOS (web messenger loaded on-demand)"));
}

Kestrel9App::~Kestrel9App()
{
    // The handlers hold the session weakly, but nothing should reach a session that is going.
    PushNotificationManager &push = PushNotificationManager::shared();
    // An empty function replaces each handler. This runs in the destructor's body, while all
    // members still exist.
    push.setBackgroundWakeHandler({});
    push.setOpenRoomHandler({});
}

// Takes the options by reference because it moves the session fakes and the animation runner out
// of them; the constructor must not read those fields afterwards.
void Kestrel9App::buildSession(Options &options)
{
    ChatViewModel::Options chatOptions;
    chatOptions.telemetry = &m_telemetry;
    chatOptions.withoutAnimations = std::move(options.withoutAnimations);
    // The session API alone decides the branch. Given one, the shell session is taken from the
    // options as well, so a caller has to supply both: the constructor dereferences the shell
    // session right after.
    if (options.sessionApi) {
        m_chatViewModel = std::make_unique<ChatViewModel>(std::move(options.sessionApi), std::move(chatOptions));
        m_shellSession = std::move(options.shellSession);
        return;
    }
    auto session = std::make_unique<MatrixSession>();
    // Taken before the unique_ptr is moved away. The move changes only the owner, not the object's
    // address, so the reference serves the connection and the shell session below.
    MatrixSession &matrixSession = *session;
    // The gateway's refusal of this client's version is the version policy's forced update.
    QObject::connect(&matrixSession, &MatrixSession::gatewayVersionGate, &m_versionPolicy,
                     &VersionPolicyManager::applyGatewayVersionGate);
    m_chatViewModel = std::make_unique<ChatViewModel>(std::make_unique<MatrixSessionApi>(std::move(session)),
                                                      std::move(chatOptions));
    // Borrows the session that the chat view model now owns. The shell session is the later
    // member, so it is destroyed before that owner.
    m_shellSession = std::make_unique<MatrixShellSession>(matrixSession);
}

void Kestrel9App::registerWithQml()
{
    // QML gets plain pointers; ownership stays with this object's members.
    ChatViewModel::setQmlInstance(m_chatViewModel.get());
    AppController::setQmlInstance(m_controller.get());
    AppLifecycle::setQmlInstance(m_lifecycle.get());
    IncomingLinks::setQmlInstance(m_links.get());
    SessionsShell::setQmlInstance(m_sessionsShell.get());
    ShellSession::setAppInstance(m_shellSession.get());
}
