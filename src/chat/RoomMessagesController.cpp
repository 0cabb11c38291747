/*
 * Turns the view's geometry reports and the room's signals into requests to position the message
 * list. A showing runs from appeared(), through a delayed first positioning, to disappeared(),
 * which stores the pin and an anchor message in the room for the next showing. While the list is
 * pinned, new content leads to scrollToBottom(), whose single task is replaced by a newer call.
 * reportContentBottom() sets the pin, using a signature recorded after a quiet spell to tell the
 * reader's scrolling from growing content. Work that runs later holds weak pointers and checks
 * them, since the list or the room may be gone by then.
 */
#include "chat/RoomMessagesController.h"

#include "chat/Motion.h"
#include "core/AppLog.h"
#include "core/LogWords.h"
#include "core/Text.h"
#include "rooms/MessageListModel.h"
#include "rooms/RoomViewModel.h"
#include "store/ChatMessage.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Late layout (rows measured after the first pass, images sized) moves the bottom after the first
// scroll; two later nudges catch it.
constexpr auto firstNudge = 50ms;
constexpr auto secondNudge = 150ms;
// How long content must stay unchanged before a distance from the bottom counts as the reader's.
constexpr auto signatureSettleTime = 400ms;
// The first positioning waits for the first layout passes of a freshly shown list.
constexpr auto initialScrollDelay = 150ms;

} // namespace

RoomMessagesController::RoomMessagesController(QObject *parent)
    : QObject(parent)
{ }

RoomMessagesController::~RoomMessagesController()
{
    disappeared();
    detach();
}

void RoomMessagesController::setRoom(RoomViewModel *room)
{
    if (m_room == room)
        return;
    // Another room in the same list: as if this list went away and a fresh one came.
    const bool wasShown = m_hasAppeared && !m_hasDisappeared;
    // Has to come before the resets below: it saves the pin and the topmost visible message into
    // the old room, and both are about to be overwritten.
    if (wasShown)
        disappeared();
    detach();
    m_room = room;
    setPinned(true);
    m_visibleMessageIds.clear();
    m_lastContentSignature.clear();
    // With this cleared, disappeared() does nothing until appeared() has run for the new room, so
    // the fresh defaults are not saved over that room's remembered place.
    m_hasAppeared = false;
    m_hasDisappeared = false;
    attach();
    if (wasShown)
        appeared();
    emit roomChanged();
}

void RoomMessagesController::attach()
{
    if (!m_room)
        return;
    // The baseline for countChanged(); without it the first change would be compared with the
    // previous room's count.
    m_lastCount = messageCount();
    if (MessageListModel *messages = m_room->messages())
        connect(messages, &MessageListModel::countChanged, this, &RoomMessagesController::countChanged);
    connect(m_room, &RoomViewModel::scrollRevisionChanged, this, [this] {
        followIfPinned();
        scheduleSignatureSync();
    });
    connect(m_room, &RoomViewModel::isAgentBusyChanged, this, [this] {
        followIfPinned();
        scheduleSignatureSync();
    });
    // The user's own send is followed wherever the reader is.
    connect(m_room, &RoomViewModel::sendScrollRevisionChanged, this, [this] { scrollToBottom(true); });
    updateOlderPageTrigger();
}

void RoomMessagesController::detach()
{
    // A scroll or signature sync still waiting belongs to the old room's content. The first
    // positioning has no handle here and is stopped by the appearance number instead.
    for (std::optional<TaskHandle> *task : {&m_pendingScrollTask, &m_signatureSyncTask}) {
        if (*task)
            (*task)->cancel();
        task->reset();
    }
    if (!m_room)
        return;
    if (MessageListModel *messages = m_room->messages())
        disconnect(messages, nullptr, this, nullptr);
    disconnect(m_room, nullptr, this, nullptr);
}

void RoomMessagesController::setViewportHeight(double height)
{
    if (m_viewportHeight == height)
        return;
    // The first height, coming from 0, is a measurement and not a change, so it requests nothing
    // and leaves the start position to performInitialScroll().
    const bool measured = m_viewportHeight > 0;
    m_viewportHeight = height;
    emit viewportHeightChanged();
    // What lies below the list took room or gave it back (the error line, the composer's growth):
    // a list that follows the newest row keeps it in sight.
    if (measured && height > 0 && m_isPinnedToBottom)
        emit bottomRequested(false);
}

int RoomMessagesController::messageCount() const
{
    MessageListModel *messages = m_room ? m_room->messages() : nullptr;
    return messages ? messages->count() : 0;
}

// Differs when a message is added, when the last one gets longer or shorter, or when the busy flag
// flips. An edit to an earlier message, or one that keeps the last text's length, leaves it the
// same.
QString RoomMessagesController::contentSignature() const
{
    MessageListModel *messages = m_room ? m_room->messages() : nullptr;
    const int count = messages ? messages->count() : 0;
    const qsizetype lastLength = count > 0 ? Text::characterCount(messages->at(count - 1)->text()) : 0;
    return QString::number(count) + u'|' + QString::number(lastLength) + u'|' + word(m_room && m_room->isAgentBusy());
}

std::optional<QUuid> RoomMessagesController::firstVisibleMessage() const
{
    MessageListModel *messages = m_room ? m_room->messages() : nullptr;
    if (!messages || m_visibleMessageIds.isEmpty())
        return std::nullopt;
    // The set of visible ids has no order, so the window is walked from its oldest message. An id
    // no longer in the window is passed over.
    for (const auto &message : messages->messages()) {
        if (m_visibleMessageIds.contains(message->id()))
            return message->id();
    }
    return std::nullopt;
}

// Gives -1 when there is no room or the message is not in the window. Rows shift when older
// messages are inserted above, so callers keep the id and look the row up just before using it.
int RoomMessagesController::rowOf(const QUuid &id) const
{
    MessageListModel *messages = m_room ? m_room->messages() : nullptr;
    for (int row = 0; messages && row < messages->count(); ++row) {
        if (messages->at(row)->id() == id)
            return row;
    }
    return -1;
}

void RoomMessagesController::setPinned(bool pinned)
{
    if (m_isPinnedToBottom == pinned)
        return;
    m_isPinnedToBottom = pinned;
    emit isPinnedToBottomChanged();
}

void RoomMessagesController::appeared()
{
    if (!m_room)
        return;
    m_hasAppeared = true;
    m_hasDisappeared = false;
    const quint64 appearance = ++m_appearance;
    // Taken back so that the older-page trigger stays hidden until this showing has been
    // positioned.
    if (m_hasCompletedInitialScroll) {
        m_hasCompletedInitialScroll = false;
        emit hasCompletedInitialScrollChanged();
    }
    updateOlderPageTrigger();
    // Recorded at once, without the settling wait, so the reader can unpin the list by scrolling
    // as long as the content has not changed since.
    m_lastContentSignature = contentSignature();
    TaskHandle::start("RoomMessagesView.performInitialScroll",
                      [self = QPointer(this), appearance](CancelToken) -> QCoro::Task<> {
                          co_await QCoro::sleepFor(initialScrollDelay);
                          if (self && self->m_appearance == appearance && !self->m_hasDisappeared)
                              self->performInitialScroll();
                      });
    sendReadReceiptForNewest();
}

// Returns to the saved anchor if the room was left unpinned. With no saved anchor, or one whose
// message is not in the window, the list starts at the bottom.
void RoomMessagesController::performInitialScroll()
{
    std::optional<QUuid> anchor;
    if (m_room && !m_room->savedWasPinned())
        anchor = m_room->messageIdForAnchor(m_room->savedAnchorMsgId());
    const int row = anchor ? rowOf(*anchor) : -1;
    if (row >= 0)
        emit rowToTopRequested(row);
    else
        scrollToBottom(false);
    // Set before the trigger is updated, because the trigger requires it.
    m_hasCompletedInitialScroll = true;
    emit hasCompletedInitialScrollChanged();
    updateOlderPageTrigger();
}

void RoomMessagesController::disappeared()
{
    // A list that was never shown has no position worth saving, and a second call, such as the
    // destructor's after the view's own, must not save again.
    if (!m_room || !m_hasAppeared || m_hasDisappeared)
        return;
    m_hasDisappeared = true;
    // Voids a first positioning still waiting: if appeared() gave it number 1, the number is now 2
    // and the task does nothing.
    ++m_appearance;
    m_room->setSavedWasPinned(m_isPinnedToBottom);
    std::optional<QString> anchor;
    if (!m_isPinnedToBottom) {
        if (const std::optional<QUuid> first = firstVisibleMessage())
            anchor = RoomViewModel::messageKey(*m_room->messages()->at(rowOf(*first)));
    }
    // Written when pinned too: the empty value then clears an anchor left by an earlier visit.
    m_room->setSavedAnchorMsgId(anchor);
    // A long window of a room left at the bottom goes back to its newest page. The view may be
    // tearing down right now: the window changes on the next turn, not under it.
    if (m_room->savedWasPinned() && messageCount() > olderPageThreshold) {
        // The timer is tied to the room, not to this controller, so the reload still happens when
        // the controller is destroyed in the meantime.
        QTimer::singleShot(0, m_room, [room = m_room] {
            if (room)
                room->loadHistory();
        });
    }
}

void RoomMessagesController::countChanged()
{
    const int count = messageCount();
    const int previous = m_lastCount;
    m_lastCount = count;
    // On a drop, say from 200 to 50, the bottom is requested directly as well, because
    // scrollToBottom() makes its first request on a later turn of the loop.
    if (m_isPinnedToBottom) {
        // A shrinking window would leave the view past its end for a moment.
        if (count < previous)
            emit bottomRequested(false);
        scrollToBottom(false);
    }
    sendReadReceiptForNewest();
    scheduleSignatureSync();
    updateOlderPageTrigger();
}

void RoomMessagesController::followIfPinned()
{
    if (m_isPinnedToBottom)
        scrollToBottom(false);
}

void RoomMessagesController::sendReadReceiptForNewest()
{
    const std::optional<QString> eventId = m_room ? m_room->lastEventId() : std::nullopt;
    if (!eventId)
        return;
    // The event id is fixed now, while the room is held weakly and checked when the task runs.
    TaskHandle::start("RoomMessagesView.sendReadReceipt",
                      [room = QPointer(m_room), eventId = *eventId](CancelToken) -> QCoro::Task<> {
                          if (!room)
                              co_return;
                          QCoro::Task<> sending = room->sendReadReceipt(eventId);
                          co_await sending;
                      });
}

// Each call restarts the wait: changes at 0, 300 and 600 ms lead to one recording at about 1000
// ms. Until then the old signature no longer matches changed content, which keeps
// reportContentBottom() from unpinning.
void RoomMessagesController::scheduleSignatureSync()
{
    if (m_signatureSyncTask)
        m_signatureSyncTask->cancel();
    m_signatureSyncTask = TaskHandle::start("RoomMessagesView.scheduleSignatureSync",
                                            [self = QPointer(this)](CancelToken token) -> QCoro::Task<> {
                                                co_await QCoro::sleepFor(signatureSettleTime);
                                                if (!token.isCancelled() && self)
                                                    self->m_lastContentSignature = self->contentSignature();
                                            });
}

void RoomMessagesController::scrollToBottom(bool animated)
{
    AppLog::info(QStringLiteral("↕️ scrollToBottom msgs=%1 pinned=%2 animated=%3 busy=%4")
                     .arg(messageCount())
                     .arg(word(m_isPinnedToBottom), word(animated), word(m_room && m_room->isAgentBusy())));
    // Keeps one series of requests alive at a time; a cancelled one stops at its next token check.
    if (m_pendingScrollTask)
        m_pendingScrollTask->cancel();
    // Started tasks begin on the loop's next turn: the view has taken in the change by then.
    m_pendingScrollTask = TaskHandle::start(
        "RoomMessagesView.scrollToBottom", [self = QPointer(this), animated](CancelToken token) -> QCoro::Task<> {
            if (token.isCancelled() || !self)
                co_return;
            emit self->bottomRequested(animated);
            co_await QCoro::sleepFor(firstNudge);
            if (token.isCancelled() || !self)
                co_return;
            emit self->bottomRequested(false);
            AppLog::info(QStringLiteral("↕️ scrollToBottom nudge after 0.05 seconds"));
            // Counted from the first nudge, so the last request comes about 200 ms after the
            // first.
            co_await QCoro::sleepFor(secondNudge);
            if (token.isCancelled() || !self)
                co_return;
            emit self->bottomRequested(false);
            AppLog::info(QStringLiteral("↕️ scrollToBottom nudge after 0.15 seconds"));
        });
}

void RoomMessagesController::reportContentBottom(double maxY)
{
    // Without a measured height the distances below would mean nothing.
    if (m_viewportHeight <= 0 || m_isLoadingOlder)
        return;
    // With a viewport of 800, content ending at 500 leaves a gap of 300, over the limit of 240, so
    // the bottom is requested again.
    if (m_viewportHeight - maxY > overscrollLimit) {
        AppLog::info(QStringLiteral("↕️ overscroll clamp maxY=%1 viewport=%2")
                         .arg(QString::number(maxY, 'f', 0), QString::number(m_viewportHeight, 'f', 0)));
        emit bottomRequested(false);
    }
    // With a viewport of 800, a bottom edge at 900 is 100 away and pins; at 920 it is exactly 120
    // away and no longer does. Content shorter than the viewport gives a negative distance and
    // pins.
    if (maxY - m_viewportHeight < pinDistance)
        setPinned(true);
    else if (contentSignature() == m_lastContentSignature)
        setPinned(false);
}

void RoomMessagesController::setRowVisible(const QString &messageId, bool visible)
{
    const QUuid id(messageId);
    if (visible)
        m_visibleMessageIds.insert(id);
    else
        m_visibleMessageIds.remove(id);
}

void RoomMessagesController::olderPageTriggerShown()
{
    if (!m_room || !m_showsOlderPageTrigger)
        return;
    // Chosen before loading, while the visible rows still describe where the reader is. If no row
    // is reported visible, the oldest message serves; an empty window has nothing to keep in
    // place.
    std::optional<QUuid> anchor = firstVisibleMessage();
    if (!anchor && messageCount() > 0)
        anchor = m_room->messages()->at(0)->id();
    if (!anchor)
        return;
    bool added = false;
    {
        Motion::Suppression withoutAnimations;
        // Rows inserted above shift the view's origin and height one after the other: the reports
        // in between describe no position the reader is at.
        m_isLoadingOlder = true;
        added = m_room->loadOlderIfNeeded();
        m_isLoadingOlder = false;
    }
    if (!added)
        return;
    // Once the view has laid out the rows inserted above, the anchor goes back to the top edge.
    TaskHandle::start("RoomMessagesView.loadOlderKeepingAnchor",
                      [self = QPointer(this), anchor = *anchor](CancelToken) -> QCoro::Task<> {
                          if (!self)
                              co_return;
                          // Looked up after the insertion: with 50 rows added above, an anchor
                          // that was at row 0 is now at row 50.
                          const int row = self->rowOf(anchor);
                          if (row >= 0)
                              emit self->rowToTopRequested(row);
                          co_return;
                      });
}

void RoomMessagesController::scrollButtonTapped()
{
    AppLog::info(
        QStringLiteral("🔽 scroll-button tap pinned=%1 msgs=%2").arg(word(m_isPinnedToBottom)).arg(messageCount()));
    // The pin is not set here; it follows from reportContentBottom() once the bottom is near.
    scrollToBottom(true);
}

void RoomMessagesController::updateOlderPageTrigger()
{
    // At 149 messages the trigger stays hidden, at 150 it may show. The result is stored, so code
    // that changes one of these inputs has to call this method again.
    const bool shows = m_room && m_hasCompletedInitialScroll && messageCount() >= olderPageThreshold
        && !m_room->didLoadAllOlder();
    if (shows == m_showsOlderPageTrigger)
        return;
    m_showsOlderPageTrigger = shows;
    emit showsOlderPageTriggerChanged();
}
