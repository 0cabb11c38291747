#pragma once

#include "platform/BootClock.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

class ChatMessage;
class FetchDescriptor;
class RoomViewModel;

// Decides which of a room's stored messages its view model holds in memory: the newest page
// merged with what exists only in memory, older pages as the user scrolls up, the cap after
// paging and the trim after live growth, the clean-up of stored duplicates and tool transcripts
// on the way in, and the external refresh and clearing of the window. Changes reach the message
// list as single row insertions, removals and moves, so the list animates and keeps its place
// instead of rebuilding. Works on its room view model's fields; main thread only.
//
// The list is one unbroken, time-ordered stretch of the room's history, so an older page
// continues it without a gap. A protected message older than the list's first row (an own
// message still being sent, the reply being streamed) is therefore held outside the list rather
// than dropped: it stays found and updated, and rejoins the list, in its place, with its page.
class MessageWindow
{
public:
    using Messages = QList<std::shared_ptr<ChatMessage>>;
    using Clock = std::function<BootClock::time_point()>;

    static constexpr int firstPageSize = 150;
    static constexpr int olderPageSize = 60;
    static constexpr int olderPageCap = 600;
    static constexpr int trimAbove = 180;
    static constexpr int trimTo = 150;
    static constexpr std::chrono::milliseconds olderPageThrottle{500};

    explicit MessageWindow(RoomViewModel &room);

    // Tests pace the older-page throttle with their own clock.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    void loadHistory();
    bool loadOlderIfNeeded();
    bool loadOlderPage(const QDateTime &before);
    void capOlderPage();
    void trimWindow();
    Messages cleanStoredMessages(const Messages &pageOldestFirst);
    void applyWindow(const Messages &target);

    void reloadIfExternallyChanged();
    // Deletes the window's rows (the held ones too) from the store, saves, and empties the window.
    void deleteWindow();

    // Protected messages held outside the list, oldest first.
    const Messages &heldRows() const { return m_held; }
    // Keeps a protected message that is not in the list (a stored reply streamed again).
    void hold(const std::shared_ptr<ChatMessage> &message);
    // Forgets the held message with this `id`, if any.
    void release(const QUuid &id);

    // Never dropped by the cap or the trim: an own message still being sent, or the agent reply
    // being streamed.
    bool isProtected(const ChatMessage &message) const;
    // Compared by the external refresh: "<persistent id>|<msgId or nil>|<seconds since 1970>".
    static QString fingerprint(const ChatMessage *message);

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

    RoomViewModel &m_room;
    Clock m_clock = [] { return BootClock::now(); };
    Messages m_held;
};
