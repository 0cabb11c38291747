#pragma once

#include "support/FounderChatPromptRequest.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class FounderChatHandOff;
class FounderChatPromptStore;
class TelemetryManager;

// What the founder chat prompt modal shows and does: its words, taken from the request a push
// stored (with the modal's own title and body where the request has none), and its three answers:
// chat with the team now, remind me later (a 24-hour snooze) or no thanks. Each answer records its
// event, acts, and asks the presenter to close the modal. The view only lays this out.
// Main thread only.
class FounderChatPromptModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application presents the prompt.")

    Q_PROPERTY(QString source READ source NOTIFY requestChanged)
    Q_PROPERTY(QString modalTitle READ modalTitle NOTIFY requestChanged)
    Q_PROPERTY(QString modalBody READ modalBody NOTIFY requestChanged)

public:
    static inline const QString defaultTitle = QStringLiteral("Need a hand?");
    static inline const QString defaultBody =
        QStringLiteral("We noticed you might be having trouble. Would you like to chat with the team right now?");

    struct Dependencies {
        TelemetryManager &telemetry;
        // The process's hand-off and prompt store when null.
        FounderChatHandOff *handOff = nullptr;
        FounderChatPromptStore *store = nullptr;
    };

    explicit FounderChatPromptModel(Dependencies dependencies, QObject *parent = nullptr);

    // Shows `request`'s prompt: takes its words and records "founder_chat_prompt_shown".
    void present(const FounderChatPromptRequest &request);

    QString source() const { return m_request.source; }
    // An empty title or body from the request stays empty; only an absent one is replaced.
    QString modalTitle() const { return m_request.modalTitle.value_or(defaultTitle); }
    QString modalBody() const { return m_request.modalBody.value_or(defaultBody); }
    const std::optional<QString> &contactMessage() const { return m_request.contactMessage; }
    bool disableWhatsApp() const { return m_request.disableWhatsApp.value_or(false); }
    bool disableTelegram() const { return m_request.disableTelegram.value_or(false); }

    // "Chat with team": a running snooze ends, the hand-off opens a chat, the event names its channel.
    Q_INVOKABLE void chatNow();
    // "Remind me later": new prompts are held back for 24 hours.
    Q_INVOKABLE void remindLater();
    // "No thanks": a running snooze ends, so the next prompt shows again.
    Q_INVOKABLE void noThanks();

signals:
    void requestChanged();
    // The answer is given; the presenter closes the modal.
    void dismissRequested();

private:
    void recordAction(const QString &action, const std::optional<QString> &channel = std::nullopt);
    FounderChatHandOff &handOff() const;
    FounderChatPromptStore &store() const;

    Dependencies m_deps;
    FounderChatPromptRequest m_request;
};
