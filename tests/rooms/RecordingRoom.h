/*
 * Lets tests see which envelopes a room event turns into. A test fills an EventBuilder, passes the
 * built event to ingest(), and reads the result from envelopes or, in short form, from
 * envelopeWords(). In between, the class's own intake hands the event to its handlers, and these
 * report through the callback from record(), which appends to the list in order of arrival.
 */
#pragma once

// A room view model whose event intake writes down the envelopes its status, tool and text
// events become instead of applying them; cards and media reach the room's own parts as usual.

#include "rooms/RoomEventIntake.h"
#include "rooms/RoomViewModel.h"
#include "rooms/StatusToolCardEvents.h"
#include "rooms/TextEventHandler.h"
#include "session/DecryptedRoomEvent.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>

class RecordingRoom : public RoomViewModel
{
public:
    // The base class is built first, so its timeline, mapper and other parts can be passed on
    // here. Members follow in the order of their declaration: m_intake takes the two handlers and
    // must stay declared after them.
    RecordingRoom(const QString &roomId, SessionApi &session)
        : RoomViewModel(roomId, session)
        , m_statusToolEvents(roomId, record())
        , m_textEvents(roomId, window(), timeline(), mapper(), agentMessages(), record())
        , m_intake(timeline(), persistence(), scroll(), m_statusToolEvents, m_textEvents, agentMessages(), media())
    { }

    // Declared before the handlers, so it exists before and outlives the callbacks that append to
    // it.
    QList<InnerMessage> envelopes;

    void ingest(const DecryptedRoomEvent &event, bool live) override { m_intake.ingest(event, live); }
    // What the intake events went through remembers, in place of the room's own.
    const std::optional<QString> &lastEventId() const { return m_intake.lastEventId(); }

    // "text:<text>", "text_delta:<delta>", "text_end:<text>", "status:<word>", "tool_start:<id>:<name>"
    QStringList envelopeWords() const
    {
        QStringList words;
        for (const InnerMessage &message : envelopes) {
            const QString type = rawValue(message.t);
            // Matches both "text" and "text_end", since both carry a TextBody; the type in front
            // tells them apart. Kinds without a branch here, such as an ack, yield their type
            // alone.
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

private:
    std::function<void(const InnerMessage &)> record()
    {
        // The callback holds a plain pointer to this room, so it may only be called while the room
        // is alive and at the same address.
        return [this](const InnerMessage &message) { envelopes.append(message); };
    }

    StatusToolCardEvents m_statusToolEvents;
    TextEventHandler m_textEvents;
    RoomEventIntake m_intake;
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
        // The raw JSON carries just type, content and, if set, the event id. Sender, time and
        // transaction id are found only in the fields of outer.
        QJsonObject raw{{"type", outerType}, {"content", outerContent}};
        // An absent id leaves the key out altogether instead of writing a null.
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

    // Makes the text for the clear field. Content {"body":"hi"} passed through message() gives
    // {"content":{"body":"hi"},"type":"m.room.message"}, with the keys sorted by QJsonObject.
    static QString clearOf(const QString &type, const QJsonObject &content)
    {
        return QString::fromUtf8(QJsonDocument(QJsonObject{{"type", type}, {"content", content}}).toJson(QJsonDocument::Compact));
    }
    static QString message(const QJsonObject &content) { return clearOf(QStringLiteral("m.room.message"), content); }
};

// Makes the type known to QVariant, so a test table can have a column of builders and fetch them
// with QFETCH.
Q_DECLARE_METATYPE(EventBuilder)
