#pragma once

#include "onboarding/OnboardingManager.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// The decisions of the onboarding flow's views over the shell's OnboardingManager: which progress dot
// is lit, the two questions as the views show them, and the free-text answer field shared by both
// question screens (open on one option at a time; its text survives step changes until an answer).
class OnboardingFlowModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(OnboardingManager *manager READ manager WRITE setManager NOTIFY managerChanged)
    Q_PROPERTY(int progressIndex READ progressIndex NOTIFY progressIndexChanged)
    // {"title", "subtitle" (only when there is one), "options": [{"id", "label", "kind"}, …]}; empty
    // while the poll has no "heard_from" question.
    Q_PROPERTY(QVariantMap heardFromQuestion READ heardFromQuestion NOTIFY heardFromQuestionChanged)
    Q_PROPERTY(QVariantMap expectedQuestion READ expectedQuestion CONSTANT)
    Q_PROPERTY(QString selectedTextOptionId READ selectedTextOptionId NOTIFY selectedTextOptionIdChanged)
    Q_PROPERTY(QString textAnswer READ textAnswer WRITE setTextAnswer NOTIFY textAnswerChanged)
    Q_PROPERTY(bool canSubmitText READ canSubmitText NOTIFY textAnswerChanged)

public:
    static inline const QString heardFromQuestionId = QStringLiteral("heard_from");

    explicit OnboardingFlowModel(QObject *parent = nullptr);

    OnboardingManager *manager() const { return m_manager; }
    void setManager(OnboardingManager *manager);

    int progressIndex() const;
    QVariantMap heardFromQuestion() const;
    QVariantMap expectedQuestion() const;
    QString selectedTextOptionId() const { return m_selectedTextOptionId; }
    QString textAnswer() const { return m_textAnswer; }
    void setTextAnswer(const QString &text);
    bool canSubmitText() const;

    // A tap on an option of the question `questionId` ("heard_from" or "expected_app"): a text option
    // opens its answer field, any other answers at once and closes an open field.
    Q_INVOKABLE void selectOption(const QString &questionId, const QString &optionId);
    // Continue or Return in the open field: the typed text as it stands (the manager trims it); a
    // blank field does nothing.
    Q_INVOKABLE void submitTextAnswer(const QString &questionId);

    Q_INVOKABLE static QString installCommand(OnboardingManager::InstallMethod method);

signals:
    void managerChanged();
    // The manager's step changed; the view slides to the new step's screen.
    void stepChanged();
    // The manager's isComplete changed to true (a value already true when set is no change).
    void completed();
    void progressIndexChanged();
    void heardFromQuestionChanged();
    void selectedTextOptionIdChanged();
    void textAnswerChanged();

private:
    void answer(const QString &questionId, const QString &optionId, const QString &text);
    void setSelectedTextOptionId(const QString &optionId);
    const PollQuestion *question(const QString &questionId) const;

    QPointer<OnboardingManager> m_manager;
    QString m_selectedTextOptionId;
    QString m_textAnswer;
};
