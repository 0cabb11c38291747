/*
 * Leads from two questions to an install command. Two optionals, the agent and the messaging
 * answer, determine the sub-screen, the texts, the command and the event properties, which are
 * computed at each read. setAnswers is the one place that writes them and announces the change.
 * The invokable methods pass their change to the help model's control, most with an event to
 * record.
 */
#include "onboarding/FreshInstallHelpModel.h"

#include "onboarding/CommandCardModel.h"
#include "onboarding/EnterPairingCodeModel.h"
#include "onboarding/InstallCommand.h"
#include "onboarding/SetupHelpModel.h"

namespace {

// These words are stored or returned as answers, compared against and sent in events, so a changed
// spelling also changes what is recorded.
const QString hermes = QStringLiteral("hermes");
const QString messaging = QStringLiteral("messaging");

} // namespace

FreshInstallHelpModel::FreshInstallHelpModel(SetupHelpModel &help)
    : QObject(&help)
    , m_help(help)
    , m_copy(new CommandCardModel(this))
{
    connect(m_copy, &CommandCardModel::copiedChanged, this, &FreshInstallHelpModel::installCommandCopiedChanged);
}

FreshInstallHelpModel::SubScreen FreshInstallHelpModel::subScreen() const
{
    if (!m_agent)
        return SubScreen::AgentChoice;
    // Tests whether an answer exists, not what it was: a stored false leads to the command too.
    return m_hasMessaging ? SubScreen::Command : SubScreen::MessagingQuestion;
}

QString FreshInstallHelpModel::agentName() const
{
    return m_agent == hermes ? QStringLiteral("Hermes") : QStringLiteral("OpenClaw");
}

QString FreshInstallHelpModel::agentEmoji() const
{
    return m_agent == hermes ? QStringLiteral("☤") : QStringLiteral("🦞");
}

QString FreshInstallHelpModel::agentProperty() const
{
    return m_agent.value_or(QStringLiteral("unknown"));
}

QString FreshInstallHelpModel::method() const
{
    if (!m_hasMessaging)
        return {};
    return *m_hasMessaging ? messaging : QStringLiteral("ssh");
}

QString FreshInstallHelpModel::installCommand() const
{
    // Before an answer method() is empty, which falls to the terminal form here and in the title
    // and body.
    return method() == messaging ? InstallCommand::chat() : InstallCommand::terminal();
}

QString FreshInstallHelpModel::commandTitle() const
{
    if (method() == messaging)
        return tr("Send this to your %1 %2 agent").arg(agentEmoji(), agentName());
    return tr("SSH into the machine and run this");
}

QString FreshInstallHelpModel::commandBody() const
{
    if (method() == messaging)
        return tr("Paste it into Telegram — or wherever you chat with %1 %2. It installs kestrel9 and replies "
                  "with a single-use 6-digit code.")
            .arg(agentEmoji(), agentName());
    return tr("Run it on the computer where %1 %2 lives. It installs kestrel9 and prints a single-use 6-digit code.")
        .arg(agentEmoji(), agentName());
}

bool FreshInstallHelpModel::installCommandCopied() const
{
    return m_copy->copied();
}

QString FreshInstallHelpModel::stepName() const
{
    switch (subScreen()) {
    case SubScreen::AgentChoice:
        return QStringLiteral("agent_question");
    case SubScreen::MessagingQuestion:
        return QStringLiteral("messaging_question");
    case SubScreen::Command:
        break;
    }
    // An answer exists by now, so the result is command_messaging after a yes and command_ssh
    // after a no.
    return QStringLiteral("command_") + method();
}

void FreshInstallHelpModel::setAnswers(std::optional<QString> agent, std::optional<bool> hasMessaging)
{
    // Both answers are compared and written together, so a change to either or both gives one
    // signal, sent when the pair is complete.
    if (agent == m_agent && hasMessaging == m_hasMessaging)
        return;
    m_agent = std::move(agent);
    m_hasMessaging = hasMessaging;
    emit answersChanged();
}

void FreshInstallHelpModel::clearAnswers()
{
    setAnswers(std::nullopt, std::nullopt);
}

QVariantMap FreshInstallHelpModel::agentAndMethod() const
{
    return {{QStringLiteral("agent"), agentProperty()}, {QStringLiteral("method"), method()}};
}

void FreshInstallHelpModel::chooseAgent(Agent agent)
{
    const QString value = agent == Agent::Hermes ? hermes : QStringLiteral("openclaw");
    // The event takes the local value because its properties are built before control is entered:
    // agentProperty() would still give the previous agent, or "unknown" on a first choice. The
    // lambda captures locals by reference, so it must run before this method returns.
    m_help.control([&] { setAnswers(value, m_hasMessaging); }, AnalyticsEvent::HelpAgentSelected,
                   {{QStringLiteral("agent"), value}});
}

void FreshInstallHelpModel::answerMessaging(bool hasMessaging)
{
    // agentProperty() is right here even though it is read before the change, since this answer
    // leaves the agent alone.
    m_help.control([&] { setAnswers(m_agent, hasMessaging); }, AnalyticsEvent::HelpMessagingAnswered,
                   {{QStringLiteral("agent"), agentProperty()}, {QStringLiteral("has_messaging"), hasMessaging}});
}

void FreshInstallHelpModel::backToAgentChoice()
{
    m_help.control([this] { setAnswers(std::nullopt, m_hasMessaging); });
}

void FreshInstallHelpModel::backToQuestion()
{
    // Only the messaging answer is dropped; with the agent kept, subScreen() falls back to the
    // messaging question.
    m_help.control([this] { setAnswers(m_agent, std::nullopt); });
}

void FreshInstallHelpModel::copyCommand()
{
    m_help.control(
        [this] {
            // The card copies its own stored command, so it must get the one for the current
            // answers first, or an earlier text would be copied.
            m_copy->setCommand(installCommand());
            m_copy->copyCommand();
        },
        AnalyticsEvent::HelpInstallCommandCopied, agentAndMethod());
}

void FreshInstallHelpModel::done()
{
    m_help.control([this] { m_help.screen().setHelpRoute(EnterPairingCodeModel::HelpRoute::None); },
                   AnalyticsEvent::HelpFreshDone, agentAndMethod());
}
