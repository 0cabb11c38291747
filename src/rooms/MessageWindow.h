#pragma once

#include "platform/BootClock.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class ChatMessage;
class FetchDescriptor;
class MessageListModel;
class RoomPersistence;
class ScrollMemory;

// Decides which of a room's stored messages its view model holds in memory: the newest page
// merged with what exists only in memory, older pages as the user scrolls up, the cap after
// paging and the trim after live growth, the clean-up of stored duplicates and tool transcripts
// on the way in, and the external refresh and clearing of the window. Changes reach the message
// list as single row insertions, removals and moves, so the list animates and keeps its place
// instead of rebuilding. Owns the held rows and the older-page flags; works on the room's message
// list, saves through its persistence and keeps its card heights to the window. Main thread only.
//
// The list is one unbroken, time-ordered stretch of the room's history, so an older page
// continues it without a gap. A protected message older than the list's first row (an own
// message still being sent, the reply being streamed) is therefore held outside the list rather
// than dropped: it stays found and updated, and rejoins the list, in its place, with its page.
class MessageWindow : public QObject
{
    Q_OBJECT

public:
    using Messages = QList<std::shared_ptr<ChatMessage>>;
    using Clock = std::function<BootClock::time_point()>;
    // The id of the row the open stream grows, if any; that row is protected too.
    using StreamingRowId = std::function<std::optional<QUuid>()>;

    static constexpr int firstPageSize = 150;
    static constexpr int olderPageSize = 60;
    static constexpr int olderPageCap = 600;
    static constexpr int trimAbove = 180;
    static constexpr int trimTo = 150;
    static constexpr std::chrono::milliseconds olderPageThrottle{500};

    MessageWindow(MessageListModel &list, RoomPersistence &persistence, ScrollMemory &scroll,
                  QObject *parent = nullptr);

    // Tests pace the older-page throttle with their own clock.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setStreamingRowId(StreamingRowId streamingRowId) { m_streamingRowId = std::move(streamingRowId); }

    // The first page of the room's history from the store, merged with what exists only in
    // memory; false (nothing done) without a store context. The caller then queues the room's
    // pending sends again and raises the scroll revision.
    bool loadHistory();
    // Pages in older stored messages when the top of the list comes into view; true when some
    // were added. Refused while a page loads, right after one, or when none are left.
    bool loadOlderIfNeeded();
    bool loadOlderPage(const QDateTime &before);
    // After an older page: drops the newest unprotected messages beyond 600.
    void capOlderPage();
    // After an insert: takes the oldest messages of a window above 180 out of the list down to
    // 150; a protected one among them is held in memory.
    void trimWindow();
    // A fetched page (oldest first) without stored duplicates and stored agent tool transcripts,
    // which are deleted from the store on the way.
    Messages cleanStoredMessages(const Messages &pageOldestFirst);
    // Makes the window `target` by single removals, moves and insertions.
    void applyWindow(const Messages &target);

    // Whether another writer changed the room's stored messages (its newest stored message is not
    // the newest settled one in memory), so the history should load again.
    bool externallyChanged() const;
    // Deletes the window's rows (the held ones too) from the store, saves, and empties the window.
    void deleteWindow();

    // The first message in memory, listed or held, for which `matches` holds; none when none does.
    std::shared_ptr<ChatMessage> findMessage(const std::function<bool(const ChatMessage &)> &matches) const;
    // Removes from the window (list or held) the first row with the same `id`; nothing when none has it.
    void removeFromWindow(const ChatMessage &message);

    // Protected messages held outside the list, oldest first.
    const Messages &heldRows() const { return m_held; }
    // Keeps a protected message that is not in the list (a stored reply streamed again).
    void hold(const std::shared_ptr<ChatMessage> &message);
    // Forgets the held message with this `id`, if any.
    void release(const QUuid &id);

    bool didLoadAllOlder() const { return m_didLoadAllOlder; }
    void setDidLoadAllOlder(bool all) { m_didLoadAllOlder = all; }
    bool isLoadingOlder() const { return m_isLoadingOlder; }
    void setIsLoadingOlder(bool loading);
    // When the last older page was asked for; a monotonic time, as it only throttles.
    const std::optional<BootClock::time_point> &lastOlderLoadAt() const { return m_lastOlderLoadAt; }

    // Never dropped by the cap or the trim: an own message still being sent, or the agent reply
    // being streamed.
    bool isProtected(const ChatMessage &message) const;
    // Compared by the external refresh: "<persistent id>|<msgId or nil>|<seconds since 1970>".
    static QString fingerprint(const ChatMessage *message);

signals:
    void isLoadingOlderChanged();

private:
    // The page the descriptor finds, oldest first; empty when the fetch fails.
    Messages fetchOldestFirst(const FetchDescriptor &descriptor) const;
    FetchDescriptor roomMessages() const;
    // An agent reply left in status sending by an interrupted stream would otherwise stay
    // protected for ever and stop every trim; only the live stream keeps that status.
    void settleUnfinishedAgentReplies(const Messages &messages) const;
    // Held messages that are listed again, or no longer protected (they are in the store and
    // return with their page), are no longer held.
    void releaseListedAndSettled();

    bool isStreamingRow(const ChatMessage &message) const;

    MessageListModel &m_list;
    RoomPersistence &m_persistence;
    ScrollMemory &m_scroll;
    Clock m_clock = [] { return BootClock::now(); };
    StreamingRowId m_streamingRowId;
    Messages m_held;
    bool m_didLoadAllOlder = false;
    bool m_isLoadingOlder = false;
    std::optional<BootClock::time_point> m_lastOlderLoadAt;
};
