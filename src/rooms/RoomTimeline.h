#pragma once

#include "store/ChatMessage.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class MessageListModel;
class MessageWindow;
class PlaceholderContent;
class RoomPersistence;
class ScrollMemory;

// How messages enter one room's window and how their delivery moves on: the one insertion every
// new row goes through (refusing a second row for a message id), the look-up that tells a new
// message from a known one, the in-place filling of a "Message unavailable on this device" row,
// and what the server and the peer say about the user's own messages (sent, read). Owns what the
// peer has read; works on the room's message list and window and saves through its persistence.
// Main thread only.
class RoomTimeline
{
public:
    RoomTimeline(MessageListModel &list, MessageWindow &window, RoomPersistence &persistence, ScrollMemory &scroll);

    // The one way a new message enters the window: refused (false, one log line) when its
    // non-empty `msgId` is already in the window or in the store; otherwise placed by time, put
    // into the store context (unsaved), given the peer reads that arrived before it, and the
    // window trimmed. `reason` names the caller in the log. Callers save after.
    bool insertMessage(const std::shared_ptr<ChatMessage> &message, const QString &reason);
    // Places the message before the first one that is strictly later, or at the end.
    void insertSorted(const std::shared_ptr<ChatMessage> &message);
    // A message with this `msgId` is in the window or in the store (a failed look-up counts as yes).
    bool messageExists(const QString &msgId);
    // Fills the first listed "unavailable" row with this message id in place, saves and raises
    // the scroll revision; false when there is none.
    bool upgradeUnavailablePlaceholder(const QString &msgId, MessageSender sender, const PlaceholderContent &content);

    // A queued message was sent: the oldest window message with `msgId` gets the server's event
    // id, goes from sending to sent and on to delivered when the peer already read it. Nothing
    // when no window message has that id.
    void markSent(const QString &msgId, const QString &eventId);
    // The peer read up to `eventId` (which may belong to another room): the id is remembered
    // (2000 at most; past that 1000 are kept), a window message with that event id or msgId
    // raises the watermark to its time, and own sent messages it covers become delivered.
    void applyReadReceipt(const QString &eventId);
    // Marks an own sent message delivered when the peer already read it: its event id was named
    // by a receipt (the id is then consumed), or its time is at or before the watermark. A message
    // without an event id was perhaps never sent and stays as it is. Does not save.
    void applyPeerReads(ChatMessage &message);
    // Forgets what the peer read (the room was cleared).
    void forgetPeerReads();

    const std::optional<QDateTime> &peerReadWatermark() const { return m_peerReadWatermark; }
    const QSet<QString> &peerReadEventIds() const { return m_peerReadEventIds; }

private:
    MessageListModel &m_list;
    MessageWindow &m_window;
    RoomPersistence &m_persistence;
    ScrollMemory &m_scroll;
    std::optional<QDateTime> m_peerReadWatermark;
    QSet<QString> m_peerReadEventIds;
};
