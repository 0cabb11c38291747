#pragma once

// A room view model that writes down what reaches the seams later work fills: envelopes handed
// to the agent-message handling, sent marks, stream flushes, analytics and media events.

#include "rooms/RoomViewModel.h"
#include "session/DecryptedRoomEvent.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>

class RecordingRoom : public RoomViewModel
{
public:
    using RoomViewModel::RoomViewModel;

    QList<InnerMessage> envelopes;
    // "markSent <msgId> <eventId>", "flushCurrentStream", "track <kind>", "media <audio|image>"
    QStringList seams;

    void handleInnerMessage(const InnerMessage &message) override { envelopes.append(message); }
    void markSent(const QString &msgId, const QString &eventId) override
    {
        seams.append(QStringLiteral("markSent %1 %2").arg(msgId, eventId));
    }
    void flushCurrentStream() override { seams.append(QStringLiteral("flushCurrentStream")); }
    void trackMessageReceived(const QString &kind) override { seams.append(QStringLiteral("track ") + kind); }
    void handleMediaEvent(const QJsonObject &, const DecryptedRoomEvent &, bool, bool audio, qint64) override
    {
        seams.append(audio ? QStringLiteral("media audio") : QStringLiteral("media image"));
    }

    // "text:<text>", "text_delta:<delta>", "text_end:<text>", "status:<word>", "tool_start:<id>:<name>"
    QStringList envelopeWords() const
    {
        QStringList words;
        for (const InnerMessage &message : envelopes) {
            const QString type = rawValue(message.t);
            if (const auto *text = message.body.get<TextBody>())
                words.append(type + u':' + text->text);
            else if (const auto *delta = message.body.get<TextDeltaBody>())
                words.append(type + u':' + delta->delta);
            else if (const auto *status = message.body.get<StatusBody>())
                words.append(type + u':' + status->status);
            else if (const auto *tool = message.body.get<ToolStartBody>())
                words.append(type + u':' + tool->toolId + u':' + tool->name);
            else
                words.append(type);
        }
        return words;
    }
};

// A room event as the session delivers it. `clear` absent for an event that was not decrypted.
struct EventBuilder {
    QString outerType = QStringLiteral("m.room.encrypted");
    std::optional<QString> eventId = QStringLiteral("$e1");
    std::optional<QString> sender = QStringLiteral("@agent:example.org");
    std::optional<qint64> ts = 1'700'000'000'000;
    std::optional<QString> transactionId;
    QJsonObject outerContent;
    std::optional<QString> clear;
    bool isOwn = false;

    DecryptedRoomEvent build() const
    {
        QJsonObject raw{{"type", outerType}, {"content", outerContent}};
        if (eventId)
            raw.insert("event_id", *eventId);
        DecryptedRoomEvent event;
        event.outer.type = outerType;
        event.outer.eventId = eventId;
        event.outer.sender = sender;
        event.outer.originServerTs = ts;
        event.outer.transactionId = transactionId;
        event.outer.rawJSON = QString::fromUtf8(QJsonDocument(raw).toJson(QJsonDocument::Compact));
        event.clear = clear;
        event.isOwn = isOwn;
        return event;
    }

    static QString clearOf(const QString &type, const QJsonObject &content)
    {
        return QString::fromUtf8(QJsonDocument(QJsonObject{{"type", type}, {"content", content}}).toJson(QJsonDocument::Compact));
    }
    static QString message(const QJsonObject &content) { return clearOf(QStringLiteral("m.room.message"), content); }
};

Q_DECLARE_METATYPE(EventBuilder)
