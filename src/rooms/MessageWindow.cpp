/*
 * Store pages are fetched newest first under a row limit, turned oldest first, cleaned, and handed
 * to the list as one complete target. Paging continues from the timestamp of the list's first row,
 * so whatever cuts rows off the front decides where the next older page begins. Protected rows
 * outside the list wait in m_held, which lookups, a history load and a deletion read together with
 * the list. m_didLoadAllOlder gates paging: a short page sets it and a trim clears it.
 */
#include "rooms/MessageWindow.h"

#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "core/LogWords.h"
#include "rooms/MessageListModel.h"
#include "rooms/RoomPersistence.h"
#include "rooms/ScrollMemory.h"
#include "rooms/ToolTranscript.h"
#include "store/ChatMessage.h"
#include "store/FetchDescriptor.h"
#include "store/ModelContext.h"
#include "telemetry/NonFatalReporter.h"

#include <QHash>
#include <QLocale>
#include <QSet>

#include <algorithm>

namespace {

// The key that spots a stored copy of a window message while paging: by message id, else by
// event id; a record with neither has no key.
std::optional<QString> olderPageKey(const ChatMessage &message)
{
    // The prefixes keep the two kinds of id apart: message id "7" gives "msg:7" and event id "7"
    // gives "event:7", so they cannot match by accident. An empty message id counts as absent and
    // falls through to the event id.
    if (const auto msgId = message.msgId(); msgId && !msgId->isEmpty())
        return QStringLiteral("msg:") + *msgId;
    if (const auto eventId = message.matrixEventId(); eventId && !eventId->isEmpty())
        return QStringLiteral("event:") + *eventId;
    return std::nullopt;
}

QString count(qsizetype n)
{
    return QString::number(n);
}

} // namespace

MessageWindow::MessageWindow(MessageListModel &list, RoomPersistence &persistence, ScrollMemory &scroll,
                             QObject *parent)
    : QObject(parent)
    , m_list(list)
    , m_persistence(persistence)
    , m_scroll(scroll)
{ }

bool MessageWindow::isStreamingRow(const ChatMessage &message) const
{
    // With no callback set, no row counts as streaming. A callback that returns nullopt compares
    // unequal to every id, so the result is false then too.
    return m_streamingRowId && m_streamingRowId() == message.id();
}

void MessageWindow::setIsLoadingOlder(bool loading)
{
    // The signal goes out only on a real change, so setting the same value twice does not notify
    // listeners again.
    if (m_isLoadingOlder == loading)
        return;
    m_isLoadingOlder = loading;
    emit isLoadingOlderChanged();
}

std::shared_ptr<ChatMessage> MessageWindow::findMessage(const std::function<bool(const ChatMessage &)> &matches) const
{
    // The list is searched before the held rows, so a listed row wins if both match. The shared
    // pointer itself is returned, so a caller's edit reaches the row the window holds.
    for (const Messages *rows : {&m_list.messages(), &m_held}) {
        for (const auto &message : *rows) {
            if (matches(*message))
                return message;
        }
    }
    return nullptr;
}

void MessageWindow::removeFromWindow(const ChatMessage &message)
{
    const auto &window = m_list.messages();
    for (int row = 0; row < window.size(); ++row) {
        if (window.at(row)->id() == message.id()) {
            m_list.removeAt(row);
            return;
        }
    }
    // Reached only when no listed row has the id, so the row can only be among the held ones.
    release(message.id());
}

FetchDescriptor MessageWindow::roomMessages() const
{
    FetchDescriptor descriptor;
    descriptor.whereEqual(QStringLiteral("roomId"), m_persistence.roomId());
    return descriptor;
}

MessageWindow::Messages MessageWindow::fetchOldestFirst(const FetchDescriptor &descriptor) const
{
    Messages page;
    try {
        page = m_persistence.modelContext()->fetch<ChatMessage>(descriptor);
    } catch (...) {
        // A page that cannot be read is an empty page; the window keeps what it holds.
        return {};
    }
    // Callers sort newest first because the limit keeps the first rows of the sort: with 1000 rows
    // and a limit of 150, an ascending sort would return the oldest 150. The reversal then
    // restores the order the list needs.
    std::reverse(page.begin(), page.end());
    return page;
}

bool MessageWindow::isProtected(const ChatMessage &message) const
{
    return message.status() == MessageStatus::sending || isStreamingRow(message);
}

void MessageWindow::settleUnfinishedAgentReplies(const Messages &messages) const
{
    for (const auto &message : messages) {
        if (message->sender() != MessageSender::agent || message->status() != MessageStatus::sending
            || isStreamingRow(*message))
            continue;
        message->setStatus(MessageStatus::sent);
        AppLog::info(QStringLiteral("🧵 settled unfinished agent message room=%1 msg_id=%2")
                         .arg(m_persistence.roomId(), orNil(message->msgId())));
    }
}

bool MessageWindow::loadHistory()
{
    if (!m_persistence.modelContext())
        return false;
    const Messages page
        = fetchOldestFirst(roomMessages().sortBy(QStringLiteral("timestamp"), FetchDescriptor::Order::reverse).limit(firstPageSize));
    // Measured on the raw page, before the clean-up shrinks it: 150 fetched rows of which two are
    // deleted still mean that older ones may exist. A room with exactly 150 rows leaves the flag
    // false until the next older page comes back empty.
    setDidLoadAllOlder(page.size() < firstPageSize);
    const Messages loaded = cleanStoredMessages(page);
    // Includes the held rows because m_held is rebuilt below; each one is judged again and goes to
    // the list, stays held or drops out.
    const Messages inMemory = m_list.messages() + m_held;
    // Both calls must come before the merge loop. A settled reply is no longer protected, so an
    // old one can drop out there instead of being held again.
    settleUnfinishedAgentReplies(loaded);
    settleUnfinishedAgentReplies(inMemory);

    QSet<QUuid> loadedIds;
    QSet<QString> mergedMsgIds;
    for (const auto &message : loaded) {
        loadedIds.insert(message->id());
        if (const auto msgId = message->msgId(); msgId && !msgId->isEmpty())
            mergedMsgIds.insert(*msgId);
    }
    // An empty page leaves the cutoff invalid, which makes no row count as older, so nothing in
    // memory is dropped for its age.
    const QDateTime cutoff = loaded.isEmpty() ? QDateTime() : loaded.first()->timestamp();

    Messages merged = loaded;
    Messages held;
    for (const auto &message : inMemory) {
        if (loadedIds.contains(message->id()))
            continue;
        const std::optional<QString> msgId = message->msgId();
        const bool isOlder = cutoff.isValid() && message->timestamp() < cutoff;
        // A row drops out only if it has a message id, is unprotected and lies before the page.
        // With a page starting at 10:00, a sent row from 09:50 goes, while one from 10:05 stays.
        const bool stays = !msgId || isProtected(*message) || !isOlder;
        if (!stays)
            continue;
        // Here the row ids differ but the message id is the same, so the copy already merged wins.
        // The set also grows with each row kept below, which stops two copies in memory from both
        // getting in.
        if (msgId && !msgId->isEmpty() && mergedMsgIds.contains(*msgId)) {
            AppLog::info(QStringLiteral("🧵 not re-inserting duplicate in-memory message room=%1 msg_id=%2")
                             .arg(m_persistence.roomId(), *msgId));
            continue;
        }
        // Puts the row into the context before persistContext runs below, so the save covers rows
        // that existed only in memory.
        m_persistence.modelContext()->insert(message);
        if (msgId && !msgId->isEmpty())
            mergedMsgIds.insert(*msgId);
        // Stored rows lie between it and the page: listed, it would leave them out for good.
        if (isOlder && isProtected(*message) && !m_didLoadAllOlder)
            held.append(message);
        else
            merged.append(message);
    }
    // hold() finds its insertion point by scanning for the first later timestamp, which works only
    // while m_held is in time order.
    std::stable_sort(held.begin(), held.end(),
                     [](const auto &a, const auto &b) { return a->timestamp() < b->timestamp(); });
    m_held = held;
    // Being stable, the sort leaves stored rows ahead of rows from memory when their timestamps
    // are equal, so ties do not swap places from one load to the next.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const auto &a, const auto &b) { return a->timestamp() < b->timestamp(); });

    m_persistence.persistContext();
    applyWindow(merged);
    m_scroll.pruneCardHeights(m_list.messages());
    return true;
}

MessageWindow::Messages MessageWindow::cleanStoredMessages(const Messages &pageOldestFirst)
{
    const std::shared_ptr<ModelContext> &context = m_persistence.modelContext();
    Messages survivors;
    QSet<QString> seenMsgIds;
    // Walking oldest first makes the earliest copy survive: of two records with message id A at
    // 10:00 and 10:01, the second is deleted. Only copies within this page are compared;
    // loadOlderPage checks against the list itself. Without a context the rejected records are
    // still left out of the result.
    for (const auto &record : pageOldestFirst) {
        const std::optional<QString> msgId = record->msgId();
        // Only an agent's text can be a transcript; a person's own words are never deleted here.
        if (record->kind() == MessageKind::message && record->sender() == MessageSender::agent
            && ToolTranscript::isToolTranscript(record->text())) {
            AppLog::info(QStringLiteral("🧰 deleting stored tool transcript text room=%1 msg_id=%2")
                             .arg(m_persistence.roomId(), orNil(msgId)));
            if (context)
                context->remove(record);
            continue;
        }
        // Records without a message id, or with an empty one, are not compared with each other and
        // pass this check, since nothing shows them to be copies.
        if (msgId && !msgId->isEmpty()) {
            if (seenMsgIds.contains(*msgId)) {
                AppLog::info(QStringLiteral("🧵 deleting duplicate stored message room=%1 msg_id=%2")
                                 .arg(m_persistence.roomId(), *msgId));
                if (context)
                    context->remove(record);
                continue;
            }
            seenMsgIds.insert(*msgId);
        }
        survivors.append(record);
    }
    return survivors;
}

void MessageWindow::applyWindow(const Messages &target)
{
    m_list.setMessages(target);
}

bool MessageWindow::loadOlderIfNeeded()
{
    // An empty list has no first row to take the paging timestamp from, so it is refused along
    // with the other cases.
    if (!m_persistence.modelContext() || m_isLoadingOlder || m_didLoadAllOlder || m_list.count() == 0)
        return false;
    const BootClock::time_point now = m_clock();
    // A refused call leaves the stored time alone. After a load at 0 ms, a call at 300 ms is
    // refused and one at 500 ms goes through, however many came between.
    if (m_lastOlderLoadAt && now - *m_lastOlderLoadAt < olderPageThrottle)
        return false;
    m_lastOlderLoadAt = now;
    return loadOlderPage(m_list.at(0)->timestamp());
}

bool MessageWindow::loadOlderPage(const QDateTime &before)
{
    if (!m_persistence.modelContext())
        return false;
    // Every exit below has to reset this flag; left set, it would make loadOlderIfNeeded refuse
    // all later calls.
    setIsLoadingOlder(true);
    const Messages page = fetchOldestFirst(roomMessages()
                                               .whereLessThan(QStringLiteral("timestamp"), before)
                                               .sortBy(QStringLiteral("timestamp"), FetchDescriptor::Order::reverse)
                                               .limit(olderPageSize));
    if (page.size() < olderPageSize)
        setDidLoadAllOlder(true);
    const auto logPage = [this](qsizetype fetched) {
        AppLog::info(QStringLiteral("📜 older page room=%1 fetched=%2 total=%3")
                         .arg(m_persistence.roomId(), count(fetched), count(m_list.count())));
    };
    if (page.isEmpty()) {
        logPage(0);
        setIsLoadingOlder(false);
        return false;
    }

    // The keys start with the listed rows and grow with each added record. A record without a key
    // cannot be compared and is added.
    QSet<QString> keys;
    for (const auto &message : m_list.messages()) {
        if (const auto key = olderPageKey(*message))
            keys.insert(*key);
    }
    Messages added;
    for (const auto &record : cleanStoredMessages(page)) {
        if (const auto key = olderPageKey(*record)) {
            if (keys.contains(*key))
                continue;
            keys.insert(*key);
        }
        added.append(record);
    }
    if (added.isEmpty()) {
        logPage(page.size());
        setIsLoadingOlder(false);
        return false;
    }
    // The page holds only rows strictly before the given time, so when that is the first row's
    // timestamp, putting them in front keeps time order without a sort.
    applyWindow(added + m_list.messages());
    // Has to follow applyWindow, because a held row is released by finding its id among the rows
    // now listed.
    releaseListedAndSettled();
    capOlderPage();
    m_scroll.pruneCardHeights(m_list.messages());
    m_persistence.persistContext();
    logPage(added.size());
    setIsLoadingOlder(false);
    return true;
}

void MessageWindow::capOlderPage()
{
    MessageListModel &list = m_list;
    if (list.count() <= olderPageCap)
        return;
    const int excess = list.count() - olderPageCap;
    int removed = 0;
    // Walking from the end means a removal does not shift the rows still to be visited. With 650
    // rows the excess is 50; protected rows are passed over and rows above them go instead, so the
    // list stays over the cap if too few are unprotected.
    for (int row = list.count() - 1; row >= 0 && removed < excess; --row) {
        if (isProtected(*list.at(row)))
            continue;
        list.removeAt(row);
        ++removed;
    }
    if (removed > 0) {
        AppLog::info(QStringLiteral("📜 older page cap room=%1 dropped_newest=%2 kept=%3")
                         .arg(m_persistence.roomId(), count(removed), count(list.count())));
    }
}

void MessageWindow::trimWindow()
{
    MessageListModel &list = m_list;
    if (list.count() <= trimAbove)
        return;
    // The gap between the two limits avoids a trim on every insert: 181 rows are cut by 31 to 150,
    // and it then takes 31 more to trigger the next trim.
    int cut = list.count() - trimTo;
    // An older page brings back only rows strictly before the list's first one: the cut moves
    // before rows of the same time as the first kept row, unless they are all the excess.
    int beforeTies = cut;
    // If the cut is 31 and rows 29, 30 and 31 share a timestamp, it moves back to 29 and 152 rows
    // stay. If the ties reach row 0, beforeTies ends at 0 and the cut remains 31.
    while (beforeTies > 0 && list.at(beforeTies - 1)->timestamp() == list.at(beforeTies)->timestamp())
        --beforeTies;
    if (beforeTies > 0)
        cut = beforeTies;
    // Older rows are stored again beyond the list; said before the rows go, so the list's views
    // see it with the first removal.
    setDidLoadAllOlder(false);
    // Row 0 is read each time because every removal moves the next oldest row to the front. The
    // row is held before it is removed, so a protected one is never in neither place.
    for (int removed = 0; removed < cut; ++removed) {
        const std::shared_ptr<ChatMessage> oldest = list.at(0);
        if (isProtected(*oldest))
            m_held.append(oldest);
        list.removeAt(0);
    }
    releaseListedAndSettled();
    m_scroll.pruneCardHeights(list.messages());
    AppLog::info(QStringLiteral("🪟 trimmed room=%1 dropped=%2 kept=%3")
                     .arg(m_persistence.roomId(), count(cut), count(list.count())));
}

void MessageWindow::hold(const std::shared_ptr<ChatMessage> &message)
{
    for (const auto &held : m_held) {
        if (held->id() == message->id())
            return;
    }
    // A row with an equal timestamp goes after those already held. When none is later, the search
    // ends at cend and the row is appended.
    const auto later = std::find_if(m_held.cbegin(), m_held.cend(),
                                    [&](const auto &held) { return held->timestamp() > message->timestamp(); });
    m_held.insert(later - m_held.cbegin(), message);
}

void MessageWindow::release(const QUuid &id)
{
    m_held.removeIf([&](const auto &held) { return held->id() == id; });
}

void MessageWindow::releaseListedAndSettled()
{
    if (m_held.isEmpty())
        return;
    QSet<QUuid> listed;
    for (const auto &message : m_list.messages())
        listed.insert(message->id());
    m_held.removeIf([&](const auto &held) { return listed.contains(held->id()) || !isProtected(*held); });
}

QString MessageWindow::fingerprint(const ChatMessage *message)
{
    // An empty store and a window without settled rows both give "nil", so they compare as
    // unchanged.
    if (!message)
        return QStringLiteral("nil");
    // Milliseconds survive as a fraction: 1500 ms becomes "1.5". The C locale keeps the text the
    // same under any user locale.
    const double seconds = double(message->timestamp().toMSecsSinceEpoch()) / 1000.0;
    return message->persistentModelID() + u'|' + orNil(message->msgId()) + u'|'
        + QLocale::c().toString(seconds, 'f', QLocale::FloatingPointShortest);
}

bool MessageWindow::externallyChanged() const
{
    if (!m_persistence.modelContext())
        return false;
    const ChatMessage *memory = nullptr;
    // Takes the greatest timestamp among the settled rows rather than the last row, so the result
    // does not depend on list order. Held rows are not considered.
    for (const auto &message : m_list.messages()) {
        if (message->status() == MessageStatus::sending || isStreamingRow(*message))
            continue;
        if (!memory || message->timestamp() > memory->timestamp())
            memory = message.get();
    }
    std::shared_ptr<ChatMessage> stored;
    try {
        const auto newest = m_persistence.modelContext()->fetch<ChatMessage>(
            roomMessages().sortBy(QStringLiteral("timestamp"), FetchDescriptor::Order::reverse).limit(1));
        if (!newest.isEmpty())
            stored = newest.first();
    } catch (...) {
        // A failed fetch is reported and answered as unchanged, so a read error does not trigger a
        // reload.
        const std::exception_ptr error = std::current_exception();
        captureNonFatal(error, "RoomViewModel.reloadIfExternallyChanged");
        AppLog::debug(
            QStringLiteral("🔎 external refresh failed room=%1: %2").arg(m_persistence.roomId(), errorText(error)));
        return false;
    }
    // The prints cover the record's identity, message id and time, so a change in any of these
    // asks for a reload; text and status are not compared.
    const QString storedPrint = fingerprint(stored.get());
    const QString memoryPrint = fingerprint(memory);
    if (storedPrint == memoryPrint) {
        AppLog::debug(QStringLiteral("🔎 external refresh unchanged room=") + m_persistence.roomId());
        return false;
    }
    AppLog::debug(QStringLiteral("🔎 external refresh reload room=%1 stored=%2 memory=%3")
                      .arg(m_persistence.roomId(), storedPrint, memoryPrint));
    return true;
}

void MessageWindow::deleteWindow()
{
    if (const std::shared_ptr<ModelContext> &context = m_persistence.modelContext()) {
        // The joined list is a copy that shares ownership, so the rows outlive the loop whatever
        // happens to the window. Without a context this step is skipped, but the window is still
        // emptied.
        for (const auto &message : m_list.messages() + m_held)
            context->remove(message);
    }
    m_held.clear();
    m_persistence.persistContext();
    applyWindow({});
}
