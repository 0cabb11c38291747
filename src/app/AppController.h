#pragma once

#include "app/AppScreen.h"
#include "core/TaskHandle.h"
#include "gateway/MatrixCredentialStore.h"
#include "onboarding/OnboardingManager.h"
#include "platform/BootClock.h"
#include "session/ConnectionState.h"
#include "updates/MacUpdater.h"
#include "updates/VersionPolicyManager.h"

#include "platform/AsyncSecretStore.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ChatViewModel;
class ModelContext;
class QJSEngine;
class QQmlEngine;
class ShellSession;
class TelemetryManager;
class UserDefaults;

// The window's routing: which screen shows (onboarding, pairing-code entry, the two connecting
// screens, setup, the first-connection celebration or the chat), the forced-upgrade gate in front of
// all of them, and every move between them as the connection state and the setup phase change.
// The decisions live here so that they can be tested without a window; the QML root only shows
// what it says.
//
// The connection and setup-phase reactions run after the change that caused them has finished,
// on the event loop, with the value the change brought (the order a declarative view's change
// handlers see): a screen move made in the same action is already in place when they run.
//
// QML sees one instance, the one the application registers with setQmlInstance(). Main thread only.
class AppController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(AppScreen::Screen currentScreen READ currentScreen NOTIFY currentScreenChanged)
    // "" when there is none.
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool shouldCelebrateFirstConnection READ shouldCelebrateFirstConnection NOTIFY
                   shouldCelebrateFirstConnectionChanged)
    // The forced-upgrade gate; its texts are "" when absent.
    Q_PROPERTY(bool showsUpgradeGate READ showsUpgradeGate NOTIFY upgradeGateChanged)
    Q_PROPERTY(QString upgradeMinVersion READ upgradeMinVersion NOTIFY upgradeGateChanged)
    Q_PROPERTY(QString upgradeRecommendedVersion READ upgradeRecommendedVersion NOTIFY upgradeGateChanged)
    Q_PROPERTY(QString upgradeMessage READ upgradeMessage NOTIFY upgradeGateChanged)
    Q_PROPERTY(bool upgradeShowsInstallAction READ upgradeShowsInstallAction NOTIFY upgradeGateChanged)
    // The session's setup phase as its raw value (0 connecting … 4 ready) and its stall flag.
    Q_PROPERTY(int setupPhase READ setupPhaseValue NOTIFY setupPhaseChanged)
    Q_PROPERTY(bool setupStalled READ setupStalled NOTIFY setupStalledChanged)
    // For the onboarding screens.
    Q_PROPERTY(OnboardingManager *onboardingManager READ onboardingManagerObject CONSTANT)
    // For the chat's recommended-upgrade banner.
    Q_PROPERTY(VersionPolicyManager *versionPolicy READ versionPolicyObject CONSTANT)
    // The locked-keyring screen: its text, and whether a new attempt is under way.
    Q_PROPERTY(QString keyringMessage READ keyringMessage CONSTANT)
    Q_PROPERTY(bool keyringRetrying READ keyringRetrying NOTIFY keyringRetryingChanged)
    // For the update views: the gate's controls, the popup and the pill follow this updater.
    Q_PROPERTY(MacUpdater *updater READ updaterObject CONSTANT)

public:
    using Screen = AppScreen::Screen;
    // Waits on the continuous clock; a cancelled wait ends at once.
    using Sleep = std::function<QCoro::Task<bool>(BootClock::duration, CancelToken)>;
    // Reads the stored credentials (from the secret store, which may wait for the keyring).
    using CredentialsReader = std::function<QCoro::Task<MatrixCredentialStore::Loaded>()>;
    // Lets the next read ask the desktop to unlock the keyring again.
    using UnlockRetry = std::function<QCoro::Task<>()>;

    static constexpr std::chrono::seconds celebrationDuration{3};

    struct Dependencies {
        ChatViewModel &chat;
        ShellSession &session;
        OnboardingManager &onboarding;
        VersionPolicyManager &versionPolicy;
        MacUpdater &updater;
        TelemetryManager &telemetry;
        UserDefaults &defaults;
        Sleep sleep = &BootClock::sleep;
        CredentialsReader readCredentials = &MatrixCredentialStore::loadCredentials;
        UnlockRetry allowUnlockPrompts = &AsyncSecretStore::allowUnlockPrompts;
    };

    struct UpgradeGate {
        std::optional<QString> minVersion;
        std::optional<QString> recommended;
        std::optional<QString> message;
        bool showMacInstallAction = false;

        bool operator==(const UpgradeGate &) const = default;
    };

    // The first screen of a launch: the chat with stored credentials and the first setup done,
    // the returning user's connecting screen with credentials only, the onboarding without.
    static Screen firstScreen(bool hasStoredCredentials, bool didCompleteFirstSetup);

    // Starts reading the stored credentials; the first screen is chosen from them and the setup
    // flag once they are read (Starting until then, KeyringLocked when the keyring did not answer).
    explicit AppController(Dependencies dependencies, QObject *parent = nullptr);
    ~AppController() override;

    static void setQmlInstance(AppController *instance);
    static AppController *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    Screen currentScreen() const { return m_currentScreen; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    bool shouldCelebrateFirstConnection() const { return m_shouldCelebrateFirstConnection; }
    // The gate in front of every screen: the updater's mandatory update first, for as long as it is
    // pursued (offered, downloading, verifying, staged or failed, with its install action), then
    // the version policy's forced upgrade. None lets the routed screen show.
    std::optional<UpgradeGate> upgradeGate() const;
    bool showsUpgradeGate() const { return upgradeGate().has_value(); }
    QString upgradeMinVersion() const;
    QString upgradeRecommendedVersion() const;
    QString upgradeMessage() const;
    bool upgradeShowsInstallAction() const;
    int setupPhaseValue() const;
    bool setupStalled() const;
    OnboardingManager *onboardingManagerObject() const;
    VersionPolicyManager *versionPolicyObject() const { return &m_deps.versionPolicy; }
    MacUpdater *updaterObject() const { return &m_deps.updater; }

    // The window appeared with the store: hand its context to the chat and, with stored
    // credentials, restore and connect (once they have been read). Without credentials nothing
    // connects until a code is paired.
    void attachModelContext(std::shared_ptr<ModelContext> context);

    // True once the first screen has been chosen (firstScreenChosen has been emitted).
    bool hasChosenFirstScreen() const { return m_firstScreenChosen; }

    QString keyringMessage() const { return MatrixCredentialStore::keyringUnanswered; }
    bool keyringRetrying() const { return m_keyringRetrying; }
    // The locked-keyring screen's "Try again": reads the credentials once more, letting the
    // desktop ask to unlock the keyring again.
    Q_INVOKABLE void retryKeyring();

    // The onboarding flow's onComplete.
    Q_INVOKABLE void finishOnboarding();
    // The onboarding's and the pairing-code screen's onSubmit: typed text or a link's code. Text
    // without a code's six digits sets the error "Enter a pairing code" and redeems nothing.
    Q_INVOKABLE void submitPairingCode(const QString &text);
    // The launch option --enter-code: the pairing-code screen, when no credentials are stored and no
    // pairing is connecting; otherwise nothing (logged). Asked before the credentials are read, it
    // is kept for the first screen.
    void showPairingCodeEntry();
    // Back on the pairing's connecting screen, or start-over on the setup screen.
    Q_INVOKABLE void abandonPairing();
    // The setup screen's retry: only re-arms the session's stall watchdog.
    Q_INVOKABLE void retrySetup();

signals:
    void currentScreenChanged();
    void errorMessageChanged();
    void shouldCelebrateFirstConnectionChanged();
    void upgradeGateChanged();
    void setupPhaseChanged();
    void setupStalledChanged();
    void keyringRetryingChanged();
    // Once, when the stored credentials have been read and the first screen is in place.
    void firstScreenChosen();

private:
    QCoro::Task<> readCredentials(bool retrying);
    // Routes from what a read of the credentials found; connects once paired and attached.
    void applyCredentials(const MatrixCredentialStore::Loaded &loaded);
    void handleConnectionStateChange(const ConnectionState &state);
    void handleSetupPhaseChange();
    void advanceAfterConnect();
    void showConnectedCelebration();
    void restartConnectOnlyOnboarding();
    void setCurrentScreen(Screen screen);
    void setErrorMessage(std::optional<QString> message);
    void setShouldCelebrateFirstConnection(bool celebrate);
    bool didCompleteFirstSetup() const;

    Dependencies m_deps;
    Screen m_currentScreen = Screen::Starting;
    bool m_firstScreenChosen = false;
    bool m_keyringRetrying = false;
    // --enter-code arrived before the first screen was chosen.
    bool m_pairingCodeEntryAsked = false;
    // Known once the credentials have been read: whether they are stored (and readable).
    std::optional<bool> m_paired;
    // The store's context, once the window has appeared with it.
    std::optional<std::shared_ptr<ModelContext>> m_modelContext;
    std::optional<TaskHandle> m_credentialsRead;
    std::optional<QString> m_errorMessage;
    bool m_shouldCelebrateFirstConnection = false;
    std::optional<TaskHandle> m_celebrationTimer;
    std::optional<TaskHandle> m_signOutTask;
};
