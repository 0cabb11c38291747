#pragma once

#include "core/TaskHandle.h"
#include "onboarding/OnboardingClock.h"
#include "onboarding/OnboardingPollExchange.h"
#include "onboarding/PollConfig.h"
#include "telemetry/AnalyticsEvent.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

class TelemetryManager;
class UserDefaults;

// The state of the first-run flow: which step is shown, what the user answered, how they mean to
// connect an agent, and whether onboarding was ever completed on this machine. It loads the onboarding
// poll in the background, records every answer (an analytics event and a registrar call), one completion
// per run and the first view of each step per run. The shell owns one for the life of the window.
//
// A run begins with start() (fresh, or returning when the completion marker is set) or startConnectOnly()
// and ends with resetOnboarding(), which also cancels the run's poll loads: a load never reaches into a
// later run. Answers already posted are left to finish. Every property notifies only when its value
// changes. Main thread only; no operation fails.
class OnboardingManager : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The shell owns the one OnboardingManager")
    Q_PROPERTY(Step step READ step NOTIFY stepChanged)
    Q_PROPERTY(bool started READ started NOTIFY startedChanged)
    Q_PROPERTY(
        QString heardFromAnswerId READ heardFromAnswerId WRITE setHeardFromAnswerId NOTIFY heardFromAnswerIdChanged)
    Q_PROPERTY(InstallMethod installMethod READ installMethod NOTIFY installMethodChanged)
    Q_PROPERTY(bool limitedHub READ limitedHub NOTIFY limitedHubChanged)
    Q_PROPERTY(bool connectOnly READ connectOnly NOTIFY connectOnlyChanged)
    Q_PROPERTY(bool completionFired READ completionFired NOTIFY completionFiredChanged)
    Q_PROPERTY(bool isComplete READ isComplete NOTIFY isCompleteChanged)
    Q_PROPERTY(bool pollUnavailable READ pollUnavailable NOTIFY pollUnavailableChanged)
    Q_PROPERTY(bool pollSkipped READ pollSkipped NOTIFY pollSkippedChanged)

public:
    // The steps of the flow in declaration order; the raw value is what analytics carries.
    enum class Step {
        NotifExplainer, // no transition enters it
        NotifBlocked, // no transition enters it
        PollSource,
        ConnectHub,
        ConnectDevice,
        InstallChooser,
        InstallChat,
        InstallSSH,
        PollExpected,
        TeamOffer,
    };
    Q_ENUM(Step)

    enum class ConnectChoice { OtherDevice, HasAgent, Neither, DontKnow };
    Q_ENUM(ConnectChoice)

    enum class InstallMethod { Chat, SSH };
    Q_ENUM(InstallMethod)

    using PollConfig = ::PollConfig;
    using PollQuestion = ::PollQuestion;
    using PollOption = ::PollOption;

    static inline const QString completedKey = QStringLiteral("kestrel9.onboardingCompleted.v1");
    // Never written by the app; completing onboarding removes it.
    static inline const QString forceNextKey = QStringLiteral("kestrel9.onboardingForceNext.v1");
    // The id under which answers to the built-in expected-app question are posted.
    static inline const QString expectedAppQuestionId = QStringLiteral("expected_app");
    static constexpr int maxPollAttempts = 10;
    static constexpr std::chrono::seconds pollRetryDelay{5};
    // Free answer text is cut to this many user-perceived characters.
    static constexpr int maxAnswerCharacters = 500;

    static QString rawValue(Step step);
    static QString rawValue(ConnectChoice choice);
    static QString rawValue(InstallMethod method);
    static std::optional<Step> stepFromRawValue(const QString &raw);
    static std::optional<ConnectChoice> connectChoiceFromRawValue(const QString &raw);
    static std::optional<InstallMethod> installMethodFromRawValue(const QString &raw);
    static const QList<Step> &allSteps();

    // The question shown on the expected-app step, whatever the poll holds.
    static const PollQuestion &expectedQuestion();

    // The "duration_bucket" of a completion after `seconds`.
    static QString durationBucket(double seconds);

    OnboardingManager(UserDefaults &defaults, TelemetryManager &telemetry, OnboardingClock clock = {},
                      QObject *parent = nullptr);
    // Over the process's telemetry manager and the continuous clock.
    explicit OnboardingManager(UserDefaults &defaults, QObject *parent = nullptr);
    ~OnboardingManager() override;

    Step step() const { return m_step; }
    bool started() const { return m_started; }
    OnboardingClock::time_point startedAt() const { return m_startedAt; }
    QString heardFromAnswerId() const { return m_heardFromAnswerId; }
    std::optional<ConnectChoice> connectChoice() const { return m_connectChoice; }
    InstallMethod installMethod() const { return m_installMethod; }
    bool limitedHub() const { return m_limitedHub; }
    bool connectOnly() const { return m_connectOnly; }
    bool completionFired() const { return m_completionFired; }
    bool isComplete() const { return m_isComplete; }
    const std::optional<PollConfig> &pollConfig() const { return m_pollConfig; }
    bool pollUnavailable() const { return m_pollUnavailable; }
    bool pollSkipped() const { return m_pollSkipped; }
    const QSet<Step> &viewedSteps() const { return m_viewedSteps; }

    // The screens write these two directly.
    void setHeardFromAnswerId(const QString &answerId);
    void setConnectChoice(std::optional<ConnectChoice> choice);

    // Begins a run once: fresh at the source question, or returning at the connect choice when onboarding
    // was completed before. The flow view calls it each time it is shown.
    Q_INVOKABLE void start();
    // Begins a connect-only run at the connect choice, limited to two choices; the shell calls it right
    // after resetOnboarding().
    Q_INVOKABLE void startConnectOnly();
    // Every property back to its initial value; the run's poll loads stop. The user defaults stay.
    Q_INVOKABLE void resetOnboarding();
    // A plain step change, without a report.
    Q_INVOKABLE void setStep(Step step);
    // The step change views animate, then the step's report (also when the step did not change).
    Q_INVOKABLE void goTo(Step step, bool force = false);
    // Records "onboarding_step_viewed" the first time in a run, or every time when forced.
    Q_INVOKABLE void markStepViewed(Step step, bool force = false);
    // Records "onboarding_answer" and posts the answer to the registrar. The text is trimmed and cut to
    // 500 characters; blank text is no text.
    Q_INVOKABLE void recordPollAnswer(const QString &questionId, const QString &answerId,
                                      const QString &answerText = QString());
    // Sets the completion marker and records "onboarding_completed", once per run.
    Q_INVOKABLE void completeOnboarding();
    Q_INVOKABLE void chooseInstallMethod(InstallMethod method);
    Q_INVOKABLE void showExpectedQuestion();
    Q_INVOKABLE void goBack();
    // Starts a background load of the poll: up to 10 requests, 5 s apart, until one yields a poll.
    Q_INVOKABLE void loadPollConfig();
    // After the last failed load: a user still waiting on the source question moves on without it.
    Q_INVOKABLE void handlePollUnavailable();

    // What the screens do, in the order they do it.
    Q_INVOKABLE void answerHeardFrom(const QString &optionId, const QString &answerText = QString());
    Q_INVOKABLE void chooseConnect(ConnectChoice choice);
    Q_INVOKABLE void answerExpectedApp(const QString &optionId, const QString &answerText = QString());
    // After each copy of an install command: "help_install_command_copied" with the method's word.
    Q_INVOKABLE void recordInstallCommandCopied(InstallMethod method);

    // The two registrar calls, through this manager's exchange.
    QCoro::Task<std::optional<PollConfig>> fetchPollConfig();
    QCoro::Task<> postPollResponse(QString questionId, QString answerId, QString answerText,
                                   std::optional<QString> commit, bool retry = false);

signals:
    void stepChanged();
    void startedChanged();
    void startedAtChanged();
    void heardFromAnswerIdChanged();
    void connectChoiceChanged();
    void installMethodChanged();
    void limitedHubChanged();
    void connectOnlyChanged();
    void completionFiredChanged();
    void isCompleteChanged();
    void pollConfigChanged();
    void pollUnavailableChanged();
    void pollSkippedChanged();
    void viewedStepsChanged();

private:
    template <typename T>
    void assign(T &member, const T &value, void (OnboardingManager::*changed)());

    void beginRun();
    QCoro::Task<> runPollLoad(CancelToken token, std::shared_ptr<OnboardingPollExchange> exchange);
    void capture(AnalyticsEvent event, const QVariantMap &properties);

    UserDefaults &m_defaults;
    TelemetryManager &m_telemetry;
    OnboardingClock m_clock;
    std::shared_ptr<OnboardingPollExchange> m_exchange;
    // The poll loads of the current run.
    QList<TaskHandle> m_pollLoads;

    QSet<Step> m_viewedSteps;
    bool m_started = false;
    OnboardingClock::time_point m_startedAt;
    QString m_heardFromAnswerId;
    std::optional<ConnectChoice> m_connectChoice;
    InstallMethod m_installMethod = InstallMethod::Chat;
    bool m_limitedHub = false;
    bool m_connectOnly = false;
    bool m_completionFired = false;
    Step m_step = Step::PollSource;
    bool m_isComplete = false;
    std::optional<PollConfig> m_pollConfig;
    bool m_pollUnavailable = false;
    bool m_pollSkipped = false;
};
