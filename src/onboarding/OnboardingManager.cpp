/*
 * Drives the first-run flow as a state machine: a screen's action stores what the user chose,
 * reports it and moves to the next step. start() or startConnectOnly() opens a run and launches a
 * background poll load, which may itself move a user off the source question when it gives up.
 * Steps reached through goTo() are reported on their first view in a run. State changes go through
 * assign() or an equivalent check, so signals mean real changes. Network work goes through a
 * shared exchange, which tasks hold themselves so that they can outlast the manager.
 */
#include "onboarding/OnboardingManager.h"

#include "core/RawValueTable.h"
#include "core/Text.h"
#include "platform/UserDefaults.h"
#include "telemetry/TelemetryManager.h"

#include <array>
#include <utility>

namespace {

// Stands in the completion event for a source question without an answer as well as for a connect
// choice not made.
const QString unknownAnswer = QStringLiteral("unknown");

using RawValueTable::caseFor;
using RawValueTable::rawFor;

using Step = OnboardingManager::Step;
using ConnectChoice = OnboardingManager::ConnectChoice;
using InstallMethod = OnboardingManager::InstallMethod;

// allSteps() is built from these rows in this order, so a new step needs a row and a larger array
// size. Too many rows fail to compile, while too few leave a trailing row with a null word.
constexpr std::array<std::pair<Step, const char *>, 10> stepValues{{
    {Step::NotifExplainer, "notif_explainer"},
    {Step::NotifBlocked, "notif_blocked"},
    {Step::PollSource, "poll_source"},
    {Step::ConnectHub, "connect_hub"},
    {Step::ConnectDevice, "connect_device"},
    {Step::InstallChooser, "install_chooser"},
    {Step::InstallChat, "install_chat"},
    {Step::InstallSSH, "install_ssh"},
    {Step::PollExpected, "poll_expected"},
    {Step::TeamOffer, "team_offer"},
}};

constexpr std::array<std::pair<ConnectChoice, const char *>, 4> connectChoiceValues{{
    {ConnectChoice::OtherDevice, "other_device"},
    {ConnectChoice::HasAgent, "has_agent"},
    {ConnectChoice::Neither, "neither"},
    {ConnectChoice::DontKnow, "dont_know"},
}};

// The copy event does not use these words: recordInstallCommandCopied() reports Chat as
// "messaging".
constexpr std::array<std::pair<InstallMethod, const char *>, 2> installMethodValues{{
    {InstallMethod::Chat, "chat"},
    {InstallMethod::SSH, "ssh"},
}};

} // namespace

QString OnboardingManager::rawValue(Step step)
{
    return rawFor(stepValues, step);
}

QString OnboardingManager::rawValue(ConnectChoice choice)
{
    return rawFor(connectChoiceValues, choice);
}

QString OnboardingManager::rawValue(InstallMethod method)
{
    return rawFor(installMethodValues, method);
}

std::optional<OnboardingManager::Step> OnboardingManager::stepFromRawValue(const QString &raw)
{
    return caseFor(stepValues, raw);
}

std::optional<OnboardingManager::ConnectChoice> OnboardingManager::connectChoiceFromRawValue(const QString &raw)
{
    return caseFor(connectChoiceValues, raw);
}

std::optional<OnboardingManager::InstallMethod> OnboardingManager::installMethodFromRawValue(const QString &raw)
{
    return caseFor(installMethodValues, raw);
}

const QList<OnboardingManager::Step> &OnboardingManager::allSteps()
{
    static const QList<Step> steps = [] {
        QList<Step> all;
        for (const auto &[step, raw] : stepValues)
            all.append(step);
        return all;
    }();
    return steps;
}

const PollQuestion &OnboardingManager::expectedQuestion()
{
    // Built on the first call and shared afterwards. "other" is the one option of text kind, so it
    // alone opens the answer field in the views; the rest answer on a tap.
    static const PollQuestion question{
        QStringLiteral("What did you expect this app to be?"),
        QStringLiteral("No wrong answer — just curious what you pictured."),
        {
            {QStringLiteral("chatgpt_or_claude"), QStringLiteral("An app similar to ChatGPT or Claude"),
             PollOption::choiceKind},
            {QStringLiteral("chatgpt_cheaper"), QStringLiteral("ChatGPT, but cheaper"), PollOption::choiceKind},
            {QStringLiteral("opensource"), QStringLiteral("An app to talk to open-source LLMs"),
             PollOption::choiceKind},
            {QStringLiteral("other"), QStringLiteral("Something else"), PollOption::textKind},
        },
    };
    return question;
}

// Each upper bound belongs to the next bucket: 29.9 gives "0_30s", 30 gives "30s_2m", 599 gives
// "2m_10m" and 600 gives "10m_plus".
QString OnboardingManager::durationBucket(double seconds)
{
    if (seconds < 30)
        return QStringLiteral("0_30s");
    if (seconds < 120)
        return QStringLiteral("30s_2m");
    if (seconds < 600)
        return QStringLiteral("2m_10m");
    return QStringLiteral("10m_plus");
}

// The exchange and the start time read m_clock, not the `clock` parameter, which has been moved
// from by then. This relies on m_clock being declared before both in the class.
OnboardingManager::OnboardingManager(UserDefaults &defaults, TelemetryManager &telemetry, OnboardingClock clock,
                                     QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_telemetry(telemetry)
    , m_clock(std::move(clock))
    , m_exchange(std::make_shared<OnboardingPollExchange>(m_clock))
    , m_startedAt(m_clock.now())
    , m_heardFromAnswerId(unknownAnswer)
{ }

OnboardingManager::OnboardingManager(UserDefaults &defaults, QObject *parent)
    : OnboardingManager(defaults, TelemetryManager::shared(), OnboardingClock(), parent)
{ }

OnboardingManager::~OnboardingManager()
{
    // The load tasks hold a bare `this`. Once cancelled, they return at their next token check
    // without touching a member.
    for (const TaskHandle &load : std::as_const(m_pollLoads))
        load.cancel();
}

// The signal goes out after the write, so a slot reads the new value. T is deduced from both
// arguments, so they must have exactly the same type; that is why the reset passes an empty
// std::optional<PollConfig> and not std::nullopt.
template <typename T>
void OnboardingManager::assign(T &member, const T &value, void (OnboardingManager::*changed)())
{
    if (member == value)
        return;
    member = value;
    emit(this->*changed)();
}

void OnboardingManager::capture(AnalyticsEvent event, const QVariantMap &properties)
{
    m_telemetry.track(event, properties);
}

void OnboardingManager::setHeardFromAnswerId(const QString &answerId)
{
    assign(m_heardFromAnswerId, answerId, &OnboardingManager::heardFromAnswerIdChanged);
}

void OnboardingManager::setConnectChoice(std::optional<ConnectChoice> choice)
{
    assign(m_connectChoice, choice, &OnboardingManager::connectChoiceChanged);
}

void OnboardingManager::setStep(Step step)
{
    assign(m_step, step, &OnboardingManager::stepChanged);
}

// The step changes before its view is reported, so slots on stepChanged run ahead of the event.
// When the step is already current, no signal is sent but the view may still be reported.
void OnboardingManager::goTo(Step step, bool force)
{
    setStep(step);
    markStepViewed(step, force);
}

void OnboardingManager::markStepViewed(Step step, bool force)
{
    if (!force && m_viewedSteps.contains(step))
        return;
    // A forced repeat sends the event again but leaves the set, and so its signal, alone.
    if (!m_viewedSteps.contains(step)) {
        m_viewedSteps.insert(step);
        emit viewedStepsChanged();
    }
    capture(AnalyticsEvent::OnboardingStepViewed, {{QStringLiteral("step"), rawValue(step)}});
}

void OnboardingManager::beginRun()
{
    assign(m_started, true, &OnboardingManager::startedChanged);
    // Restarts the time that completeOnboarding() measures, so time spent between construction and
    // the run does not count.
    assign(m_startedAt, m_clock.now(), &OnboardingManager::startedAtChanged);
    loadPollConfig();
}

void OnboardingManager::start()
{
    // A repeated call in the same run must not restart the clock or add another poll load.
    if (m_started)
        return;
    beginRun();
    if (m_defaults.boolean(completedKey) == true) {
        // Marking completion as already fired makes completeOnboarding() return early when this
        // user picks a connect choice, so a returning user produces no second completion event.
        assign(m_completionFired, true, &OnboardingManager::completionFiredChanged);
        assign(m_connectOnly, true, &OnboardingManager::connectOnlyChanged);
        goTo(Step::ConnectHub, true);
        return;
    }
    goTo(Step::PollSource);
}

void OnboardingManager::startConnectOnly()
{
    // The flags are set before the step changes, so views reacting to the step already see a
    // limited hub. beginRun() then sets m_started, which turns a later start() from the flow view
    // into a no-op; otherwise that call could move the user to the source question.
    assign(m_limitedHub, true, &OnboardingManager::limitedHubChanged);
    assign(m_connectOnly, true, &OnboardingManager::connectOnlyChanged);
    assign(m_completionFired, true, &OnboardingManager::completionFiredChanged);
    beginRun();
    goTo(Step::ConnectHub, true);
}

void OnboardingManager::resetOnboarding()
{
    // A load that outlived its run would write its poll, or its giving up, into the next one.
    for (const TaskHandle &load : std::as_const(m_pollLoads))
        load.cancel();
    m_pollLoads.clear();

    assign(m_started, false, &OnboardingManager::startedChanged);
    assign(m_isComplete, false, &OnboardingManager::isCompleteChanged);
    // setStep() is used here because goTo() would report a view for a run that has not begun. The
    // next fresh start() finds the step already at PollSource and emits no stepChanged, yet
    // reports the view because the set below has been cleared.
    setStep(Step::PollSource);
    if (!m_viewedSteps.isEmpty()) {
        m_viewedSteps.clear();
        emit viewedStepsChanged();
    }
    assign(m_pollConfig, std::optional<PollConfig>(), &OnboardingManager::pollConfigChanged);
    assign(m_pollUnavailable, false, &OnboardingManager::pollUnavailableChanged);
    assign(m_pollSkipped, false, &OnboardingManager::pollSkippedChanged);
    setHeardFromAnswerId(unknownAnswer);
    setConnectChoice(std::nullopt);
    assign(m_installMethod, InstallMethod::Chat, &OnboardingManager::installMethodChanged);
    assign(m_limitedHub, false, &OnboardingManager::limitedHubChanged);
    assign(m_connectOnly, false, &OnboardingManager::connectOnlyChanged);
    assign(m_completionFired, false, &OnboardingManager::completionFiredChanged);
    assign(m_startedAt, m_clock.now(), &OnboardingManager::startedAtChanged);
}

void OnboardingManager::loadPollConfig()
{
    // Dropping finished handles keeps the list short when loads are started repeatedly. Loads
    // still under way stay listed so that a reset or the destructor can cancel them.
    m_pollLoads.removeIf([](const TaskHandle &load) { return load.isFinished(); });
    m_pollLoads.append(TaskHandle::start("OnboardingManager.loadPollConfig", 
        [this, exchange = m_exchange](CancelToken token) { return runPollLoad(std::move(token), exchange); }));
}

// The exchange is held by the task itself: the manager may go while a request is out, and the
// token (cancelled by the manager's destructor) keeps the task from touching it afterwards.
QCoro::Task<> OnboardingManager::runPollLoad(CancelToken token, std::shared_ptr<OnboardingPollExchange> exchange)
{
    if (token.isCancelled())
        co_return;
    // A copy kept in the coroutine's frame: m_clock goes with the manager, possibly while this
    // task is still waiting in the sleep.
    const auto sleep = m_clock.sleep;
    for (int failures = 0;;) {
        // Several loads can run at once, and another one may have delivered the poll during this
        // one's wait.
        if (m_pollConfig)
            co_return;
        std::optional<PollConfig> poll = co_await exchange->fetchPollConfig();
        // Check the token after each co_await and before any member is used, since the manager may
        // be gone or a new run may have begun.
        if (token.isCancelled())
            co_return;
        if (poll) {
            assign(m_pollConfig, poll, &OnboardingManager::pollConfigChanged);
            co_return;
        }
        // Counts failures in a row within this load. The tenth ends it without another wait, so
        // giving up takes nine pauses of 5 s, 45 s in all, plus the time of the requests.
        if (++failures == maxPollAttempts) {
            assign(m_pollUnavailable, true, &OnboardingManager::pollUnavailableChanged);
            handlePollUnavailable();
            co_return;
        }
        // The result is not needed, because a cancelled sleep is caught by the token check that
        // follows.
        co_await sleep(pollRetryDelay, token);
        if (token.isCancelled())
            co_return;
    }
}

void OnboardingManager::handlePollUnavailable()
{
    // A user who has already answered or moved on stays where they are, and the poll is not marked
    // as skipped.
    if (m_step != Step::PollSource)
        return;
    // Another load may have brought the question in the meantime, in which case the user can still
    // answer it.
    if (m_pollConfig && m_pollConfig->questions.contains(PollConfig::heardFromQuestionId))
        return;
    // Kept until the reset so that the later completion event can carry "poll_skipped".
    assign(m_pollSkipped, true, &OnboardingManager::pollSkippedChanged);
    goTo(Step::ConnectHub);
}

void OnboardingManager::recordPollAnswer(const QString &questionId, const QString &answerId, const QString &answerText)
{
    const QString trimmed = answerText.trimmed();
    // Trimming comes before the cut, so surrounding blanks don't use up the limit: 20 spaces
    // followed by 510 letters yield the first 500 letters. Text of blanks alone becomes empty, and
    // the event then has no "answer_text".
    const QString text = trimmed.isEmpty() ? QString() : Text::firstCharacters(trimmed, maxAnswerCharacters);
    // Copied now because a reset may clear m_pollConfig while the post is still out. It stays
    // empty when no poll was loaded, which can happen with the built-in question.
    const std::optional<QString> commit = m_pollConfig ? m_pollConfig->commit : std::nullopt;

    QVariantMap properties{{QStringLiteral("question_id"), questionId}, {QStringLiteral("answer_id"), answerId}};
    if (!text.isEmpty())
        properties.insert(QStringLiteral("answer_text"), text);
    if (commit)
        properties.insert(QStringLiteral("poll_commit"), *commit);
    capture(AnalyticsEvent::OnboardingAnswer, properties);

    // Nobody waits for the answer, and a new run does not stop it: it was given in this one.
    TaskHandle::start("OnboardingManager.recordPollAnswer", [exchange = m_exchange, questionId, answerId, text, commit](CancelToken) {
        // The task captures the exchange and copies of the values but not `this`, so it does not
        // depend on the manager staying alive.
        return exchange->postPollResponse(questionId, answerId, text, commit);
    });
}

void OnboardingManager::completeOnboarding()
{
    if (m_completionFired)
        return;
    // Set before the other work, so a slot that calls back into this method returns at the check
    // above and no second event is sent.
    assign(m_completionFired, true, &OnboardingManager::completionFiredChanged);
    // start() reads this marker in later runs and, when it is true, opens at the connect choice.
    m_defaults.setValue(completedKey, true);
    m_defaults.remove(forceNextKey);

    // Measured from beginRun() in fractional seconds. A run of 95.5 s, for example, is reported as
    // "30s_2m".
    const double elapsed = std::chrono::duration<double>(m_clock.now() - m_startedAt).count();
    QVariantMap properties{
        {QStringLiteral("connect_choice"), m_connectChoice ? rawValue(*m_connectChoice) : unknownAnswer},
        {QStringLiteral("heard_from"), m_heardFromAnswerId},
        {QStringLiteral("duration_bucket"), durationBucket(elapsed)},
    };
    // The key is present only for a skipped poll; it is never sent as false.
    if (m_pollSkipped)
        properties.insert(QStringLiteral("poll_skipped"), true);
    capture(AnalyticsEvent::OnboardingCompleted, properties);
}

void OnboardingManager::chooseInstallMethod(InstallMethod method)
{
    // Stored before the step changes, so the install screen finds the right method when it
    // appears.
    assign(m_installMethod, method, &OnboardingManager::installMethodChanged);
    goTo(method == InstallMethod::SSH ? Step::InstallSSH : Step::InstallChat);
}

void OnboardingManager::showExpectedQuestion()
{
    goTo(Step::PollExpected);
}

void OnboardingManager::goBack()
{
    // Back follows a fixed map, not a history. From InstallSSH it leads to InstallChooser, then to
    // ConnectHub, and there it stops. The moves are not forced, so a step already viewed in this
    // run is not reported again.
    switch (m_step) {
    case Step::ConnectDevice:
    case Step::InstallChooser:
    case Step::PollExpected:
        goTo(Step::ConnectHub);
        return;
    case Step::InstallChat:
    case Step::InstallSSH:
        goTo(Step::InstallChooser);
        return;
    case Step::TeamOffer:
        goTo(Step::PollExpected);
        return;
    // Back does nothing on these steps, so an answered source question is not reached again this
    // way.
    case Step::PollSource:
    case Step::ConnectHub:
    case Step::NotifExplainer:
    case Step::NotifBlocked:
        return;
    }
}

void OnboardingManager::answerHeardFrom(const QString &optionId, const QString &answerText)
{
    // Kept for the completion event, which is sent later, from the connect choice. The answer is
    // recorded before the move, so its event precedes the view of the next step.
    setHeardFromAnswerId(optionId);
    recordPollAnswer(PollConfig::heardFromQuestionId, optionId, answerText);
    goTo(Step::ConnectHub);
}

void OnboardingManager::chooseConnect(ConnectChoice choice)
{
    setConnectChoice(choice);
    // Needs the choice stored just above, which goes into the event. Completion counts from this
    // moment, whether or not the later screens are finished. If the user goes back and picks
    // again, m_connectChoice changes but no second event follows.
    completeOnboarding();
    switch (choice) {
    case ConnectChoice::OtherDevice:
        goTo(Step::ConnectDevice);
        return;
    case ConnectChoice::HasAgent:
        goTo(Step::InstallChooser);
        return;
    // Neither choice leads to an install or device screen, so both continue with the expected-app
    // question.
    case ConnectChoice::Neither:
    case ConnectChoice::DontKnow:
        showExpectedQuestion();
        return;
    }
}

void OnboardingManager::answerExpectedApp(const QString &optionId, const QString &answerText)
{
    // Unlike the source answer, this one is not kept in a member; the recorded event and the post
    // are its only traces here.
    recordPollAnswer(expectedAppQuestionId, optionId, answerText);
    goTo(Step::TeamOffer);
}

void OnboardingManager::recordInstallCommandCopied(InstallMethod method)
{
    // Analytics names the chat way "messaging", as the setup help does.
    const QString word = method == InstallMethod::Chat ? QStringLiteral("messaging") : QStringLiteral("ssh");
    // Sent on every call, with no once-per-run check, and the step stays as it is.
    capture(AnalyticsEvent::HelpInstallCommandCopied, {{QStringLiteral("method"), word},
                                                        {QStringLiteral("source"), QStringLiteral("onboarding")}});
}

QCoro::Task<std::optional<PollConfig>> OnboardingManager::fetchPollConfig()
{
    // Not a coroutine itself: it hands back the exchange's task and changes no state, so a caller
    // that fetches a poll this way does not fill m_pollConfig.
    return m_exchange->fetchPollConfig();
}

QCoro::Task<> OnboardingManager::postPollResponse(QString questionId, QString answerId, QString answerText,
                                                  std::optional<QString> commit, bool retry)
{
    return m_exchange->postPollResponse(std::move(questionId), std::move(answerId), std::move(answerText),
                                        std::move(commit), retry);
}
