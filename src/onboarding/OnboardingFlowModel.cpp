/*
 * Sits between the onboarding views and the manager: it reshapes poll questions into maps for QML
 * and sends taps and typed text back as answers. The manager's step and poll signals are passed on
 * as this model's own, so bindings follow whichever manager is set. The open text option and its
 * text live here. A tap either answers at once or opens the field, which submitTextAnswer() later
 * sends and clears.
 */
#include "onboarding/OnboardingFlowModel.h"

#include "onboarding/InstallCommand.h"

#include <QVariantList>

namespace {

QVariantMap questionForViews(const PollQuestion &question)
{
    QVariantList options;
    for (const PollOption &option : question.options)
        options.append(QVariantMap{{QStringLiteral("id"), option.id},
                                   {QStringLiteral("label"), option.label},
                                   {QStringLiteral("kind"), option.kind}});
    QVariantMap shown{{QStringLiteral("title"), question.title}, {QStringLiteral("options"), options}};
    if (question.subtitle)
        shown.insert(QStringLiteral("subtitle"), *question.subtitle);
    return shown;
}

} // namespace

OnboardingFlowModel::OnboardingFlowModel(QObject *parent)
    : QObject(parent)
{
}

void OnboardingFlowModel::setManager(OnboardingManager *manager)
{
    // Setting the same manager again must stop here, or the connections below would be made twice
    // and each step change would be announced twice.
    if (m_manager == manager)
        return;
    // Without this, a replaced manager that is still alive would keep moving the views.
    if (m_manager)
        disconnect(m_manager, nullptr, this, nullptr);
    m_manager = manager;
    if (manager) {
        connect(manager, &OnboardingManager::stepChanged, this, &OnboardingFlowModel::progressIndexChanged);
        connect(manager, &OnboardingManager::stepChanged, this, &OnboardingFlowModel::stepChanged);
        // The signal also fires when the flag falls back to false, so the value is checked before
        // completed() goes out.
        connect(manager, &OnboardingManager::isCompleteChanged, this, [this] {
            if (m_manager->isComplete())
                emit completed();
        });
        connect(manager, &OnboardingManager::pollConfigChanged, this, &OnboardingFlowModel::heardFromQuestionChanged);
    }
    emit managerChanged();
    // Both values derive from the manager, so a swap can change them without any signal from the
    // new one.
    emit progressIndexChanged();
    emit heardFromQuestionChanged();
}

int OnboardingFlowModel::progressIndex() const
{
    // Without a manager yet, the first step a run shows.
    return !m_manager || m_manager->step() == OnboardingManager::Step::PollSource ? 0 : 1;
}

const PollQuestion *OnboardingFlowModel::question(const QString &questionId) const
{
    // The built-in question needs neither a manager nor a loaded poll.
    if (questionId == OnboardingManager::expectedAppQuestionId)
        return &OnboardingManager::expectedQuestion();
    if (questionId != heardFromQuestionId || !m_manager || !m_manager->pollConfig())
        return nullptr;
    // The returned pointer leads into the manager's own poll, so use it at once and don't keep it:
    // a reset clears that poll.
    const auto &questions = m_manager->pollConfig()->questions;
    const auto found = questions.constFind(heardFromQuestionId);
    return found == questions.constEnd() ? nullptr : &*found;
}

QVariantMap OnboardingFlowModel::heardFromQuestion() const
{
    const PollQuestion *heardFrom = question(heardFromQuestionId);
    return heardFrom ? questionForViews(*heardFrom) : QVariantMap();
}

QVariantMap OnboardingFlowModel::expectedQuestion() const
{
    return questionForViews(OnboardingManager::expectedQuestion());
}

void OnboardingFlowModel::setTextAnswer(const QString &text)
{
    if (m_textAnswer == text)
        return;
    m_textAnswer = text;
    emit textAnswerChanged();
}

bool OnboardingFlowModel::canSubmitText() const
{
    return !m_textAnswer.trimmed().isEmpty();
}

void OnboardingFlowModel::setSelectedTextOptionId(const QString &optionId)
{
    if (m_selectedTextOptionId == optionId)
        return;
    m_selectedTextOptionId = optionId;
    emit selectedTextOptionIdChanged();
}

void OnboardingFlowModel::selectOption(const QString &questionId, const QString &optionId)
{
    const PollQuestion *asked = question(questionId);
    if (!asked)
        return;
    for (const PollOption &option : asked->options) {
        if (option.id != optionId)
            continue;
        if (option.kind == PollOption::textKind) {
            // Opening a text option sends nothing yet, and text left from an earlier option is
            // dropped.
            setSelectedTextOptionId(option.id);
            setTextAnswer(QString());
        } else {
            answer(questionId, option.id, QString());
            setSelectedTextOptionId(QString());
        }
        return;
    }
}

void OnboardingFlowModel::submitTextAnswer(const QString &questionId)
{
    if (!canSubmitText() || m_selectedTextOptionId.isEmpty())
        return;
    // Must come before the two resets: answer() takes both members by reference, so clearing first
    // would send an empty id and text.
    answer(questionId, m_selectedTextOptionId, m_textAnswer);
    setSelectedTextOptionId(QString());
    setTextAnswer(QString());
}

void OnboardingFlowModel::answer(const QString &questionId, const QString &optionId, const QString &text)
{
    // With no manager the answer is dropped, though the callers still close the field.
    if (!m_manager)
        return;
    if (questionId == OnboardingManager::expectedAppQuestionId)
        m_manager->answerExpectedApp(optionId, text);
    else
        m_manager->answerHeardFrom(optionId, text);
}

QString OnboardingFlowModel::installCommand(OnboardingManager::InstallMethod method)
{
    return InstallCommand::forMethod(method);
}
