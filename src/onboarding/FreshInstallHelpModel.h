#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class CommandCardModel;
class SetupHelpModel;

// The fresh-install help route for a user whose agent lacks the plug-in: which agent, whether the
// user already messages it or will use a terminal, and then the one-line install command for that
// way with its texts, its copy button and "Done — enter code". The answers live as long as the
// screen; only the help menu clears them. Main thread only.
class FreshInstallHelpModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The pairing-code screen's help owns the fresh-install route.")
    Q_PROPERTY(SubScreen subScreen READ subScreen NOTIFY answersChanged)
    Q_PROPERTY(QString freshInstallAgent READ freshInstallAgent NOTIFY answersChanged)
    Q_PROPERTY(QString agentName READ agentName NOTIFY answersChanged)
    Q_PROPERTY(QString agentEmoji READ agentEmoji NOTIFY answersChanged)
    Q_PROPERTY(QString method READ method NOTIFY answersChanged)
    Q_PROPERTY(QString installCommand READ installCommand NOTIFY answersChanged)
    Q_PROPERTY(QString commandTitle READ commandTitle NOTIFY answersChanged)
    Q_PROPERTY(QString commandBody READ commandBody NOTIFY answersChanged)
    Q_PROPERTY(bool installCommandCopied READ installCommandCopied NOTIFY installCommandCopiedChanged)

public:
    enum class SubScreen { AgentChoice, MessagingQuestion, Command };
    Q_ENUM(SubScreen)
    enum class Agent { OpenClaw, Hermes };
    Q_ENUM(Agent)

    explicit FreshInstallHelpModel(SetupHelpModel &help);

    SubScreen subScreen() const;
    // "openclaw" or "hermes", or "" before an agent is chosen.
    QString freshInstallAgent() const { return m_agent.value_or(QString()); }
    std::optional<bool> freshInstallHasMessaging() const { return m_hasMessaging; }
    // OpenClaw unless Hermes was chosen, so texts read whole before a choice.
    QString agentName() const;
    QString agentEmoji() const;
    // The agent as the events carry it: "unknown" before a choice.
    QString agentProperty() const;
    // "messaging" after a yes, "ssh" after a no, "" before an answer.
    QString method() const;
    // The command for the method: the terminal command, with a note asking the agent to run it
    // for "messaging".
    QString installCommand() const;
    QString commandTitle() const;
    QString commandBody() const;
    bool installCommandCopied() const;
    // "help_step_viewed"'s step for the sub-screen shown.
    QString stepName() const;

    // The help menu's fresh-install row starts the route over.
    void clearAnswers();

    Q_INVOKABLE void chooseAgent(Agent agent);
    Q_INVOKABLE void answerMessaging(bool hasMessaging);
    // The messaging question's "Back": the agent choice again.
    Q_INVOKABLE void backToAgentChoice();
    // The command screen's "Back": the messaging question again.
    Q_INVOKABLE void backToQuestion();
    // The command onto the clipboard, a 2-second confirmation, then "help_install_command_copied".
    Q_INVOKABLE void copyCommand();
    // "Done — enter code": back to the code entry, the answers kept.
    Q_INVOKABLE void done();

signals:
    void answersChanged();
    void installCommandCopiedChanged();

private:
    void setAnswers(std::optional<QString> agent, std::optional<bool> hasMessaging);
    QVariantMap agentAndMethod() const;

    SetupHelpModel &m_help;
    CommandCardModel *m_copy = nullptr;
    std::optional<QString> m_agent;
    std::optional<bool> m_hasMessaging;
};
