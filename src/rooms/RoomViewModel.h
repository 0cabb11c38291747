#pragma once

#include "core/TaskHandle.h"
#include "platform/BootClock.h"
#include "rooms/AgentBusyState.h"
#include "protocol/InnerMessage.h"
#include "rooms/MessageListModel.h"
#include "rooms/RoomPersistence.h"
#include "session/MatrixTimelineMapper.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class AgentMessageHandler;
class AgentStream;
class ChatMessage;
class MessageWindow;
class ModelContext;
class PlaceholderContent;
class ReceivedMessageAnalytics;
class RoomEventIntake;
class RoomMedia;
class RoomTimeline;
class ScrollMemory;
class SessionApi;
class StatusToolCardEvents;
class TelemetryManager;
class TextEventHandler;
struct OutboxContent;
struct DecryptedRoomEvent;
struct InnerMessage;

// Everything known in memory about one room (one session of the user interface), composed of the
// parts that own it: the window of its messages (MessageWindow, with the older-page flags), the
// saves (RoomPersistence), the agent's busy state (AgentBusyState), the message list's scroll
// memory (ScrollMemory), the insertions and what the peer has read (RoomTimeline), the streamed
// reply (AgentStream), the envelopes (AgentMessageHandler), the room events (RoomEventIntake,
// StatusToolCardEvents, TextEventHandler, RoomMedia) and the analytics of received messages.
// Each part takes only the parts it works with; this class makes them and wires them together.
// One per room id, made and owned by the chat view model and kept until the room is deleted.
// Main thread only.
//
// The observable properties are the parts' own, shown here under the same names and with their
// notifications; their QML forms carry plain values: an absent date or anchor is null.
class RoomViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Room view models come from the chat view model.")

    Q_PROPERTY(QString roomId READ roomId CONSTANT)
    Q_PROPERTY(MessageListModel *messages READ messages CONSTANT)
    Q_PROPERTY(bool isAgentBusy READ isAgentBusy NOTIFY isAgentBusyChanged)
    Q_PROPERTY(QVariant busyStartTime READ busyStartTimeValue NOTIFY busyStartTimeChanged)
    Q_PROPERTY(QString busyPhase READ busyPhase NOTIFY busyPhaseChanged)
    Q_PROPERTY(qint64 scrollRevision READ scrollRevision NOTIFY scrollRevisionChanged)
    Q_PROPERTY(qint64 sendScrollRevision READ sendScrollRevision NOTIFY sendScrollRevisionChanged)
    Q_PROPERTY(QVariant savedAnchorMsgId READ savedAnchorMsgIdValue WRITE setSavedAnchorMsgIdValue NOTIFY
                   savedAnchorMsgIdChanged)
    Q_PROPERTY(bool savedWasPinned READ savedWasPinned WRITE setSavedWasPinned NOTIFY savedWasPinnedChanged)
    Q_PROPERTY(bool isLoadingOlder READ isLoadingOlder NOTIFY isLoadingOlderChanged)

public:
    using AnimationFreeRunner = RoomPersistence::AnimationFreeRunner;
    using Messages = QList<std::shared_ptr<ChatMessage>>;

    RoomViewModel(const QString &roomId, SessionApi &session, QObject *parent = nullptr);
    ~RoomViewModel() override;

    // A message's key in card heights, the saved scroll anchor and the image caches (see
    // MessageListModel::messageKey).
    static QString messageKey(const ChatMessage &message);

    // The `id` of the oldest window message whose key is `anchor`; none for no anchor or no match.
    std::optional<QUuid> messageIdForAnchor(const std::optional<QString> &anchor) const;
    // The list's card heights (see ScrollMemory).
    Q_INVOKABLE void setCardHeight(const QString &key, double height);
    Q_INVOKABLE double cardHeight(const QString &key) const;

    // --- Insertion and saving (see RoomTimeline, RoomPersistence) ---

    bool insertMessage(const std::shared_ptr<ChatMessage> &message, const QString &reason);
    bool storedEventExists(const QString &eventId);
    void persistContext();
    void openSyncFrame();
    void closeSyncFrame(const AnimationFreeRunner &withoutAnimations = {});

    // Pages in older stored messages when the top of the list comes into view (see MessageWindow).
    Q_INVOKABLE virtual bool loadOlderIfNeeded();

    // --- Room events and envelopes (see RoomEventIntake, AgentMessageHandler, AgentStream) ---

    // The "Message unavailable on this device" row, once per message id.
    void insertUnavailablePlaceholder(const QString &msgId, MessageSender sender, qint64 ts);
    void insertHtmlCard(const QString &html, const QString &msgId, MessageSender sender, qint64 ts);
    // Fills an in-memory "unavailable" row with this message id in place; false when none.
    bool upgradeUnavailablePlaceholder(const QString &msgId, MessageSender sender, const PlaceholderContent &content);
    void setLastEventId(const QString &eventId);
    MatrixTimelineMapper &mapper() { return m_mapper; }
    // Applies one agent-conversation envelope to the room.
    void handleInnerMessage(const InnerMessage &message);
    void receiveText(const QString &text, const QString &msgId, MessageSender sender, qint64 ts);
    // Records "message_received" for a message of `kind`, with the agent's turn time when busy.
    void trackMessageReceived(const QString &kind);
    // Where analytics go; the process's TelemetryManager when none was set.
    void setTelemetry(TelemetryManager *telemetry);
    // Closes the reply being streamed, if any: finalized with its text, or discarded when blank.
    void flushCurrentStream();
    // Opens the stream with a streaming row (a live one is taken over); false when refused.
    bool beginStreamingMessage(const QString &streamId, MessageSender sender, qint64 ts);

    // --- What the chat view model routes here ---

    // The first page of the room's history from the store.
    virtual void loadHistory();
    // One room event the session delivered; `live` is false for a late decryption.
    virtual void ingest(const DecryptedRoomEvent &event, bool live);
    // A queued message was sent (see RoomTimeline::markSent).
    virtual void markSent(const QString &msgId, const QString &eventId);
    // The peer read up to `eventId` (see RoomTimeline::applyReadReceipt).
    virtual void applyReadReceipt(const QString &eventId);
    // The room was deleted: the window and the room's memory are emptied.
    virtual void clearConversation();
    // Reloads the window when another writer changed the room's stored messages.
    virtual void reloadIfExternallyChanged();

    // --- Sending ---

    // Shows the text at once as an own message in status sending, saves it and queues it for the
    // session under its `msgId`. `text` is already trimmed and not empty.
    Q_INVOKABLE void sendText(const QString &text);
    // The same for a finished recording; `source` says where it was started ("input_bar" or
    // "launch_action").
    void sendVoiceNote(const QByteArray &data, const QString &mimeType, const QList<float> &levels, double seconds,
                       const QString &source);
    // Queues again every own window message still in status sending (after a restart the
    // session's outbox is empty); the session ignores ids it already holds.
    virtual void requeuePendingSends();
    static std::optional<OutboxContent> outboxContent(const ChatMessage &message);
    // Declares the room read up to `eventId` with a private receipt.
    QCoro::Task<> sendReadReceipt(QString eventId);

    // Downloaded attachments whose envelopes are being prepared or wait for an earlier one.
    qsizetype pendingMediaDeliveries() const;

    // --- Fields ---

    const QString &roomId() const { return m_roomId; }
    MessageListModel *messages() const { return m_messages; }

    // The parts this room is made of.
    MessageWindow &window() const { return *m_window; }
    RoomPersistence &persistence() const { return *m_persistence; }
    ScrollMemory &scroll() const { return *m_scroll; }
    AgentBusyState &busy() const { return *m_busy; }
    RoomTimeline &timeline() const { return *m_timeline; }
    AgentStream &stream() const { return *m_stream; }
    AgentMessageHandler &agentMessages() const { return *m_agentMessages; }
    RoomMedia &media() const { return *m_media; }

    // The busy state's fields (see AgentBusyState).
    bool isAgentBusy() const;
    void setIsAgentBusy(bool busy);
    const std::optional<QDateTime> &busyStartTime() const;
    QVariant busyStartTimeValue() const;
    void setBusyStartTime(const std::optional<QDateTime> &time);
    const QString &busyPhase() const;
    void setBusyPhase(const QString &phase);
    // The scroll memory's fields (see ScrollMemory).
    qint64 scrollRevision() const;
    void setScrollRevision(qint64 revision);
    qint64 sendScrollRevision() const;
    void setSendScrollRevision(qint64 revision);
    const std::optional<QString> &savedAnchorMsgId() const;
    QVariant savedAnchorMsgIdValue() const;
    void setSavedAnchorMsgId(const std::optional<QString> &anchor);
    // null or undefined clears the anchor.
    void setSavedAnchorMsgIdValue(const QVariant &anchor);
    bool savedWasPinned() const;
    void setSavedWasPinned(bool pinned);
    // The window's older-page fields (see MessageWindow).
    bool isLoadingOlder() const;
    bool didLoadAllOlder() const;

    SessionApi &session() const { return m_session; }
    const std::shared_ptr<ModelContext> &modelContext() const;
    void setModelContext(std::shared_ptr<ModelContext> context);
    bool didLoadHistory() const { return m_didLoadHistory; }
    void setDidLoadHistory(bool loaded) { m_didLoadHistory = loaded; }
    const std::optional<QDateTime> &peerReadWatermark() const;
    const QSet<QString> &peerReadEventIds() const;
    const std::optional<QString> &currentStreamId() const;
    const QString &currentStreamText() const;
    const std::optional<QUuid> &currentStreamMessageId() const;
    const QSet<QString> &emittedToolStarts() const;
    const std::optional<QString> &lastEventId() const;

signals:
    void isAgentBusyChanged();
    void busyStartTimeChanged();
    void busyPhaseChanged();
    void scrollRevisionChanged();
    void sendScrollRevisionChanged();
    void savedAnchorMsgIdChanged();
    void savedWasPinnedChanged();
    void isLoadingOlderChanged();

private:
    // Shows a part's notification as this room's own.
    void relaySignals();
    // Inserts, saves, scrolls to and queues a new own message; false when it was refused.
    bool enqueueNewMessage(const std::shared_ptr<ChatMessage> &message, const QString &reason);

    const QString m_roomId;
    MessageListModel *m_messages;
    SessionApi &m_session;
    bool m_didLoadHistory = false;
    MatrixTimelineMapper m_mapper;

    std::unique_ptr<RoomPersistence> m_persistence;
    std::unique_ptr<ScrollMemory> m_scroll;
    std::unique_ptr<MessageWindow> m_window;
    std::unique_ptr<AgentBusyState> m_busy;
    std::unique_ptr<ReceivedMessageAnalytics> m_analytics;
    std::unique_ptr<RoomTimeline> m_timeline;
    std::unique_ptr<AgentStream> m_stream;
    std::unique_ptr<AgentMessageHandler> m_agentMessages;
    std::unique_ptr<StatusToolCardEvents> m_statusToolEvents;
    std::unique_ptr<TextEventHandler> m_textEvents;
    std::unique_ptr<RoomMedia> m_media;
    std::unique_ptr<RoomEventIntake> m_intake;
};
