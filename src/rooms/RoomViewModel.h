#pragma once

#include "core/TaskHandle.h"
#include "platform/BootClock.h"
#include "rooms/AgentBusyState.h"
#include "protocol/InnerMessage.h"
#include "rooms/MessageListModel.h"
#include "rooms/OuterRelation.h"
#include "rooms/RoomPersistence.h"
#include "session/MatrixTimelineMapper.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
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
class MediaDeliveryQueue;
class MessageWindow;
class ModelContext;
class PlaceholderContent;
class RoomEventIntake;
class ScrollMemory;
class SessionApi;
class StatusToolCardEvents;
class TelemetryManager;
class TextEventHandler;
struct OutboxContent;
struct DecryptedRoomEvent;
struct InnerMessage;
struct MediaDownload;

// Everything known in memory about one room (one session of the user interface), composed of the
// parts that own it: the window of its messages (MessageWindow, with the older-page flags), the
// saves (RoomPersistence), the agent's busy state (AgentBusyState), the message list's scroll
// memory (ScrollMemory), the streamed reply and the event handling, and what the peer has read.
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

    // --- Insertion and saving ---

    // The one way a new message enters the window: refused (false, one log line) when its
    // non-empty `msgId` is already in the window or in the store; otherwise placed by time, put
    // into the store context (unsaved), given the peer reads that arrived before it, and the
    // window trimmed. `reason` names the caller in the log. Callers run persistContext after.
    bool insertMessage(const std::shared_ptr<ChatMessage> &message, const QString &reason);
    // Places the message before the first one that is strictly later, or at the end.
    void insertSorted(const std::shared_ptr<ChatMessage> &message);
    // See RoomPersistence.
    bool storedEventExists(const QString &eventId);
    void persistContext();
    void openSyncFrame();
    void closeSyncFrame(const AnimationFreeRunner &withoutAnimations = {});

    // Marks an own sent message delivered when the peer already read it: its event id was named
    // by a receipt (the id is then consumed), or its time is at or before the watermark. A message
    // without an event id was perhaps never sent and stays as it is. Does not save.
    void applyPeerReads(ChatMessage &message);

    // --- The message window (see MessageWindow) ---

    using Messages = QList<std::shared_ptr<ChatMessage>>;
    // Pages in older stored messages when the top of the list comes into view (see MessageWindow).
    Q_INVOKABLE virtual bool loadOlderIfNeeded();
    // Protected messages (an own message still being sent, the reply being streamed) kept in
    // memory outside the list, as they are older than its first row; they rejoin it with their page.
    const Messages &heldRows() const;
    // The first message in memory, listed or held, for which `matches` holds; none when none does.
    std::shared_ptr<ChatMessage> findMessage(const std::function<bool(const ChatMessage &)> &matches) const;
    // Keeps a protected message in memory that is not in the list.
    void hold(const std::shared_ptr<ChatMessage> &message);

    // --- Room event intake (see RoomEventIntake, StatusToolCardEvents, TextEventHandler) ---

    // An event without readable content: a placeholder row, or skipped.
    void handleUndecryptableEvent(const DecryptedRoomEvent &event, bool live);
    // The "Message unavailable on this device" row, once per message id.
    void insertUnavailablePlaceholder(const QString &msgId, MessageSender sender, qint64 ts);
    void handleStatusEvent(const QJsonObject &content, qint64 ts);
    void handleToolEvent(const QJsonObject &content, const std::optional<QString> &sender, qint64 ts);
    void insertHtmlCard(const QString &html, const QString &msgId, MessageSender sender, qint64 ts);
    void handleTextEvent(const QJsonObject &content, const std::optional<OuterRelation> &relation,
                         const DecryptedRoomEvent &event, bool isOwn, bool live, qint64 ts);
    // Fills an in-memory "unavailable" row with this message id in place; false when none.
    bool upgradeUnavailablePlaceholder(const QString &msgId, MessageSender sender, const PlaceholderContent &content);
    // A message with this `msgId` is in the window or in the store (a failed look-up counts as yes).
    bool messageExists(const QString &msgId);
    // Turns a timeline-mapper emission into its envelope and applies it.
    void applyMapperEmit(const MatrixTimelineMapper::Emit &emission, qint64 ts);
    // Remembers that the tool call `toolId` was announced; false when it already was.
    bool noteToolStart(const QString &toolId);
    void setLastEventId(const QString &eventId) { m_lastEventId = eventId; }
    MatrixTimelineMapper &mapper() { return m_mapper; }

    // --- Agent messages (see AgentMessageHandler) ---

    // Applies one agent-conversation envelope to the room.
    virtual void handleInnerMessage(const InnerMessage &message);
    void receiveText(const QString &text, const QString &msgId, MessageSender sender, qint64 ts);
    void receiveImage(const QString &dataBase64, const QString &msgId, MessageSender sender, qint64 ts);
    void receiveAudio(const QString &dataBase64, const QString &mimeType, qint64 durationMs,
                      const QList<float> &waveform, const QString &msgId, MessageSender sender, qint64 ts);
    // The plug-in has the message `refs`: the first window message with that id or event id
    // becomes delivered.
    void applyAck(const QString &refs);
    // One tool-call row per tool id in the window.
    void addToolCallChip(const QString &toolId, const QString &name, const std::optional<QString> &icon,
                         MessageSender sender, qint64 ts);
    static bool matchesEventOrMsgId(const ChatMessage &message, const QString &id);
    // Records "message_received" for a message of `kind`, with the agent's turn time when busy.
    virtual void trackMessageReceived(const QString &kind);
    // Where analytics go; the process's TelemetryManager when none was set.
    void setTelemetry(TelemetryManager *telemetry) { m_telemetry = telemetry; }
    TelemetryManager &telemetry() const;

    // --- The streamed reply (see AgentStream) ---

    // Closes the reply being streamed, if any: finalized with its text, or discarded when blank.
    virtual void flushCurrentStream();
    // A piece of the streamed reply `streamId`.
    virtual void applyStreamDelta(const QString &streamId, const QString &delta, MessageSender sender, qint64 ts);
    // The end of the streamed reply `streamId` with its whole text.
    virtual void applyStreamEnd(const QString &streamId, const TextBody &end, MessageSender sender, bool isOwn,
                                qint64 ts);
    // Opens the stream with a streaming row (a live one is taken over); false when refused.
    bool beginStreamingMessage(const QString &streamId, MessageSender sender, qint64 ts);
    // Shows the stream's whole text so far.
    void updateCurrentStreamingMessage(const QString &text, MessageSender sender);
    // Closes the open stream with its final text, saves it and counts it as received.
    void finalizeStreamingMessage(const QString &text, MessageSender sender, qint64 ts);
    // Withdraws the stream `streamId` when it is the open one: its row leaves the list and the store.
    void discardStreamingMessage(const QString &streamId);
    // The window row showing the open stream, or none.
    std::shared_ptr<ChatMessage> streamingMessage() const;
    // Removes from the window (list or held) the first row with the same `id`; nothing when none has it.
    void removeFromWindow(const ChatMessage &message);

    // --- The agent's busy state (see AgentBusyState) ---

    // The agent's busy status.
    virtual void applyStatus(const InnerMessage &message);

    // --- What the chat view model routes here (filled by the message-window, event-intake,
    // delivery and clearing work) ---

    // The first page of the room's history from the store.
    virtual void loadHistory();
    // One room event the session delivered; `live` is false for a late decryption.
    virtual void ingest(const DecryptedRoomEvent &event, bool live);
    // A queued message was sent: the oldest window message with `msgId` gets the server's event
    // id, goes from sending to sent and on to delivered when the peer already read it. Nothing
    // when no window message has that id (the call goes to every room).
    virtual void markSent(const QString &msgId, const QString &eventId);
    // The peer read up to `eventId` (which may belong to another room): the id is remembered
    // (2000 at most; past that 1000 are kept), a window message with that event id or msgId
    // raises the watermark to its time, and own sent messages it covers become delivered.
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

    // --- Media ---

    // An "m.image" (or with `isAudio` an "m.audio") event: unless it is the echo of a message this
    // device shows, starts the download of its attachment, whose envelope later reaches
    // handleInnerMessage. An own event whose transaction id is a window message's `msgId` only
    // marks that message sent, as the server answer might still be on its way.
    virtual void handleMediaEvent(const QJsonObject &content, const DecryptedRoomEvent &event, bool isOwn, bool isAudio,
                                  qint64 ts);
    // The download task: holds the room weakly, so a room that goes meanwhile drops the result;
    // a failed download leaves no trace (a later delivery of the event tries again).
    static QCoro::Task<> downloadMedia(QPointer<RoomViewModel> model, MediaDownload download);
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
    const std::optional<QDateTime> &peerReadWatermark() const { return m_peerReadWatermark; }
    const QSet<QString> &peerReadEventIds() const { return m_peerReadEventIds; }
    const std::optional<QString> &currentStreamId() const;
    const QString &currentStreamText() const;
    const std::optional<QUuid> &currentStreamMessageId() const;
    const QSet<QString> &emittedToolStarts() const { return m_emittedToolStarts; }
    const std::optional<QString> &lastEventId() const { return m_lastEventId; }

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
    MediaDeliveryQueue *makeMediaDeliveries();
    // Shows a part's notification as this room's own.
    void relaySignals();
    // Inserts, saves, scrolls to and queues a new own message; false when it was refused.
    bool enqueueNewMessage(const std::shared_ptr<ChatMessage> &message, const QString &reason);
    bool storedMatchExists(const QString &attribute, const QString &value, const char *site, const QString &logPrefix);

    const QString m_roomId;
    MessageListModel *m_messages;
    SessionApi &m_session;
    bool m_didLoadHistory = false;
    std::optional<QDateTime> m_peerReadWatermark;
    QSet<QString> m_peerReadEventIds;
    QSet<QString> m_emittedToolStarts;
    std::optional<QString> m_lastEventId;
    MediaDeliveryQueue *m_mediaDeliveries;

    MatrixTimelineMapper m_mapper;

    std::unique_ptr<RoomPersistence> m_persistence;
    std::unique_ptr<ScrollMemory> m_scroll;
    std::unique_ptr<MessageWindow> m_window;
    std::unique_ptr<RoomEventIntake> m_intake;
    std::unique_ptr<StatusToolCardEvents> m_statusToolCard;
    std::unique_ptr<TextEventHandler> m_textEvents;
    std::unique_ptr<AgentMessageHandler> m_agentMessages;
    std::unique_ptr<AgentStream> m_stream;
    std::unique_ptr<AgentBusyState> m_busy;
    TelemetryManager *m_telemetry = nullptr;
};
