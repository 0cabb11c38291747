#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class TelemetryManager;

// What the views that offer a chat with the team do when pressed: the plain hand-off of the "Chat with
// team" button, the "chat now" answer, which also records which way the hand-off took, and the
// community button.
class FounderChat : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit FounderChat(QObject *parent = nullptr);

    // The hand-off with the default greeting and both messengers allowed; nothing is recorded here.
    Q_INVOKABLE void openFounderChat(const QString &source);
    // The same hand-off, then "founder_chat_prompt_action" {source, "chat_now", channel}; returns the
    // channel's word.
    Q_INVOKABLE QString chatNow(const QString &source);
    // "Join the Telegram community": records "telegram_community_opened" {source} first (under the
    // consent gate), then opens the channel (TelegramCommunity) also without consent.
    Q_INVOKABLE void openTelegramCommunity(const QString &source);

    // Tests record events through their own manager; null returns to the process's one.
    static void overrideTelemetryForTesting(TelemetryManager *telemetry);
};
