#pragma once

#include "app/PushOpenSource.h"
#include "core/CancelToken.h"
#include "core/TaskHandle.h"
#include "onboarding/LegalConsent.h"
#include "platform/BootClock.h"
#include "platform/ScenePhase.h"
#include "support/FounderChatPromptModel.h"
#include "support/FounderChatPromptRequest.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

class AppController;
class ChatViewModel;
class FounderChatHandOff;
class FounderChatPromptStore;
class MacUpdater;
class NotificationCenter;
class QJSEngine;
class QQmlEngine;
class ShellSession;
class TelemetryManager;
class UserDefaults;
class VersionPolicyManager;

// The work the application does at three moments besides routing: once when its window appears
// (the start-up task), each time it comes to the front (activation) and each time it leaves the
// user's sight (background), and the time the user spent in it in between ("app_opened",
// "app_closed"). Two sheets hang on these moments: the legal re-consent, fed by the terms version
// the version policy names, and the founder prompt, which shows a team-chat invitation a push
// left in the prompt store. The re-consent always goes first; at most one founder prompt shows.
//
// QML sees one instance, the one the application registers with setQmlInstance(). Main thread only.
class AppLifecycle : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool showLegalReconsentModal READ showLegalReconsentModal NOTIFY showLegalReconsentModalChanged)
    // The terms version the re-consent sheet records: the registrar's latest, else the accepted one.
    Q_PROPERTY(int currentTermsVersion READ currentTermsVersion NOTIFY currentTermsVersionChanged)
    Q_PROPERTY(bool showsFounderPrompt READ showsFounderPrompt NOTIFY showsFounderPromptChanged)
    Q_PROPERTY(FounderChatPromptModel *founderPrompt READ founderPromptObject CONSTANT)

public:
    using Clock = std::function<BootClock::time_point()>;
    // Waits on the continuous clock; a cancelled wait ends at once.
    using Sleep = std::function<QCoro::Task<bool>(BootClock::duration, CancelToken)>;

    static constexpr std::chrono::milliseconds founderPromptRecheckDelay{250};

    struct Dependencies {
        ChatViewModel &chat;
        ShellSession &session;
        // The routed screen: activation connects only while the chat shows.
        AppController &controller;
        VersionPolicyManager &versionPolicy;
        MacUpdater &updater;
        TelemetryManager &telemetry;
        UserDefaults &defaults;
        // The process's prompt store, hand-off and notification center when null.
        FounderChatPromptStore *promptStore = nullptr;
        FounderChatHandOff *handOff = nullptr;
        NotificationCenter *notifications = nullptr;
        // The session clock; the continuous clock when empty.
        Clock clock = {};
        // The wait before a dismissed founder prompt looks for the next; the continuous clock's when empty.
        Sleep sleep = {};
        // Whether credentials are stored; the credential store is asked when empty.
        std::function<bool()> hasStoredCredentials = {};
        // Takes how the application was opened; the push mark in `defaults` when empty.
        std::function<PushOpenSource::OpenSource()> consumeOpenSource = {};
    };

    explicit AppLifecycle(Dependencies dependencies, QObject *parent = nullptr);
    ~AppLifecycle() override;

    static void setQmlInstance(AppLifecycle *instance);
    static AppLifecycle *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // "app_closed"'s bucket of a use of `seconds`; the bounds are compared before rounding.
    static QString durationBucket(double seconds);
    // Seconds rounded to the nearest whole one, halves away from zero.
    static qint64 roundedSeconds(double seconds);
    // The activation's log line: version, build number ("?" when the bundle has no text for it) and
    // environment.
    static QString foregroundedLine();

    // Activation and background follow this phase; the application feeds it from Qt.
    ScenePhase &scenePhase() { return m_scenePhase; }

    bool showLegalReconsentModal() const { return m_showLegalReconsentModal; }
    int currentTermsVersion() const;
    bool showsFounderPrompt() const { return m_founderPromptRequest.has_value(); }
    const std::optional<FounderChatPromptRequest> &founderPromptRequest() const { return m_founderPromptRequest; }
    FounderChatPromptModel *founderPromptObject() { return &m_founderPrompt; }
    // The moment of the last activation; none once its "app_closed" was recorded.
    const std::optional<BootClock::time_point> &activeSessionStartedAt() const { return m_activeSessionStartedAt; }

    // The window appeared: a prompt already waiting shows, and the start-up task runs.
    void windowAppeared();
    // The version policy, then the versions whose update popup was shown (read once more; they were
    // loaded when the lifecycle was made, before any update check could run), then an update check
    // (not waited for) and the updater's hourly loop.
    void startStartupTask();
    // The application came to the front.
    void activate();
    // The application left the user's sight: records the use that ends, once.
    void recordAppClosed();

    // Asks the registrar for the version policy, then applies the terms version it names, if any:
    // an acceptance given before versions were known is tagged with it, it becomes the current
    // terms version, and the re-consent sheet shows exactly when the accepted terms are older.
    // Without a version nothing changes.
    QCoro::Task<> refreshVersionPolicy();
    // Takes a waiting founder prompt out of the store and shows it, unless a prompt or the
    // re-consent sheet already shows.
    void checkPendingFounderPrompt();

    // The re-consent sheet's onAccept.
    Q_INVOKABLE void acceptLegalReconsent();

signals:
    void showLegalReconsentModalChanged();
    void currentTermsVersionChanged();
    void showsFounderPromptChanged();

private:
    void handleScenePhase(ScenePhase::Phase phase);
    void founderPromptDismissed();
    void setShowLegalReconsentModal(bool show);
    FounderChatPromptStore &promptStore() const;

    Dependencies m_deps;
    ScenePhase m_scenePhase;
    LegalConsent m_consent;
    FounderChatPromptModel m_founderPrompt;
    bool m_showLegalReconsentModal = false;
    std::optional<int> m_currentTermsVersion;
    std::optional<FounderChatPromptRequest> m_founderPromptRequest;
    std::optional<BootClock::time_point> m_activeSessionStartedAt;
    QMetaObject::Connection m_promptRequestedObserver;
    std::optional<TaskHandle> m_startupTask;
    std::optional<TaskHandle> m_promptRecheck;
};
