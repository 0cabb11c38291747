#pragma once

#include "app/AppController.h"
#include "app/AppLifecycle.h"
#include "app/IncomingLinks.h"
#include "app/SessionsShell.h"
#include "app/ShellSession.h"
#include "rooms/ChatViewModel.h"
#include "rooms/SessionApi.h"

#include <QString>

#include <memory>

class MacUpdater;
class OnboardingManager;
class TelemetryManager;
class VersionPolicyManager;

// The composition root: built once per process, before any window, it makes the objects every
// screen shares (the chat view model with the process's one session, the onboarding manager, the
// routing) and takes the shared version policy and updater, hands the push manager its handlers and
// starts telemetry, in that order. The window and QML get them as registered singletons.
class Kestrel9App
{
public:
    struct Options {
        // The session as the chat sees it and as the rest of the application sees it. Both
        // empty: a fresh MatrixSession serves them (the product); tests hand in fakes for both.
        std::unique_ptr<SessionApi> sessionApi;
        std::unique_ptr<ShellSession> shellSession;
        // The process's shared instances when null.
        TelemetryManager *telemetry = nullptr;
        VersionPolicyManager *versionPolicy = nullptr;
        MacUpdater *updater = nullptr;
        // The telemetry settings ("dev-config"); the bundled resource unless a test names a file.
        QString devConfigPath;
        // How a sync frame's saves run with the views' animations off; at once when empty.
        ChatViewModel::AnimationFreeRunner withoutAnimations;
        // The celebration's wait; the continuous clock's when empty.
        AppController::Sleep sleep;
        // How the shell reads the stored credentials; the credential store's when empty.
        AppController::CredentialsReader readCredentials;
        // The session clock of "app_opened"/"app_closed" and the wait before a dismissed founder
        // prompt looks for the next; the continuous clock's when empty.
        AppLifecycle::Clock lifecycleClock;
        AppLifecycle::Sleep founderPromptSleep;
    };

    explicit Kestrel9App(Options options);
    ~Kestrel9App();
    Kestrel9App(const Kestrel9App &) = delete;
    Kestrel9App &operator=(const Kestrel9App &) = delete;

    ChatViewModel &chatViewModel() { return *m_chatViewModel; }
    OnboardingManager &onboardingManager() { return *m_onboardingManager; }
    AppController &controller() { return *m_controller; }
    AppLifecycle &lifecycle() { return *m_lifecycle; }
    ShellSession &shellSession() { return *m_shellSession; }
    IncomingLinks &links() { return *m_links; }
    SessionsShell &sessionsShell() { return *m_sessionsShell; }

    // Makes the chat view model, the routing, the lifecycle and the link handling the instances QML sees.
    void registerWithQml();

private:
    void buildSession(Options &options);

    TelemetryManager &m_telemetry;
    VersionPolicyManager &m_versionPolicy;
    std::unique_ptr<OnboardingManager> m_onboardingManager;
    MacUpdater &m_updater;
    std::unique_ptr<ChatViewModel> m_chatViewModel;
    std::unique_ptr<ShellSession> m_shellSession;
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<AppLifecycle> m_lifecycle;
    std::unique_ptr<IncomingLinks> m_links;
    std::unique_ptr<SessionsShell> m_sessionsShell;
};
