/*
 * Builds the parts of one room, connects them and offers them as a single object; most methods
 * just pass the call to the part that owns the state. Events enter through ingest and the intake,
 * and the text, tool and media parts share one callback into the agent-message handler. Window,
 * timeline, stream and busy state work on the same message list, so a row added by one is seen by
 * the others. Loading history and clearing the conversation are the steps that need several parts
 * in a fixed order.
 */
#include "rooms/RoomViewModel.h"

#include "rooms/AgentMessageHandler.h"
#include "rooms/AgentStream.h"
#include "rooms/MessageWindow.h"
#include "rooms/ReceivedMessageAnalytics.h"
#include "rooms/RoomEventIntake.h"
#include "rooms/RoomMedia.h"
#include "rooms/RoomTimeline.h"
#include "rooms/ScrollMemory.h"
#include "rooms/StatusToolCardEvents.h"
#include "rooms/TextEventHandler.h"
#include "store/ChatMessage.h"

// The parts hold references to one another, so each has to exist before it is passed on: the
// window needs list, persistence and scroll memory, the timeline needs the window, the stream
// needs the timeline. C++ initialises members in the order the class declares them, whatever this
// list says, so moving a declaration can hand out a part that is not built yet.
RoomViewModel::RoomViewModel(const QString &roomId, SessionApi &session, QObject *parent)
    : QObject(parent)
    , m_roomId(roomId)
    , m_messages(new MessageListModel(this))
    , m_session(session)
    , m_persistence(std::make_unique<RoomPersistence>(roomId))
    , m_scroll(std::make_unique<ScrollMemory>())
    , m_window(std::make_unique<MessageWindow>(*m_messages, *m_persistence, *m_scroll))
    , m_busy(std::make_unique<AgentBusyState>(*m_messages))
    , m_analytics(std::make_unique<ReceivedMessageAnalytics>(*m_busy))
    , m_timeline(std::make_unique<RoomTimeline>(*m_messages, *m_window, *m_persistence, *m_scroll))
    , m_stream(std::make_unique<AgentStream>(*m_messages, *m_window, *m_persistence, *m_timeline, *m_scroll, m_mapper,
                                             *m_analytics))
    , m_agentMessages(std::make_unique<AgentMessageHandler>(*m_messages, *m_window, *m_persistence, *m_timeline,
                                                            *m_scroll, *m_stream, *m_busy, *m_analytics))
{
    // Captures the handler itself, not this object. Each of the three parts that take the callback
    // keeps working with the same handler, so the handler must not be replaced after this point.
    const auto deliver = [agentMessages = m_agentMessages.get()](const InnerMessage &message) {
        agentMessages->handleInnerMessage(message);
    };
    // These parts are made in the body because they need the callback, which in turn needs the
    // finished agent-message handler.
    m_statusToolEvents = std::make_unique<StatusToolCardEvents>(roomId, deliver);
    m_textEvents
        = std::make_unique<TextEventHandler>(roomId, *m_window, *m_timeline, m_mapper, *m_agentMessages, deliver);
    m_media = std::make_unique<RoomMedia>(session, *m_window, *m_persistence, *m_timeline, deliver);
    // Comes after the other handlers because it takes references to all of those it routes to.
    m_intake = std::make_unique<RoomEventIntake>(*m_timeline, *m_persistence, *m_scroll, *m_statusToolEvents,
                                                 *m_textEvents, *m_agentMessages, *m_media);
    // The stream is built from the window, so the window cannot receive the stream in its
    // constructor. It gets a function instead and can ask at any time which row is being streamed.
    m_window->setStreamingRowId([stream = m_stream.get()] { return stream->currentStreamMessageId(); });
    relaySignals();
}

// Passes the parts' change signals on as this object's own, so views can bind here without knowing
// the parts. A value forwarded from a part needs its connection here as well, or bindings to it
// keep showing the old value.
void RoomViewModel::relaySignals()
{
    connect(m_busy.get(), &AgentBusyState::isAgentBusyChanged, this, &RoomViewModel::isAgentBusyChanged);
    connect(m_busy.get(), &AgentBusyState::busyStartTimeChanged, this, &RoomViewModel::busyStartTimeChanged);
    connect(m_busy.get(), &AgentBusyState::busyPhaseChanged, this, &RoomViewModel::busyPhaseChanged);
    connect(m_scroll.get(), &ScrollMemory::scrollRevisionChanged, this, &RoomViewModel::scrollRevisionChanged);
    connect(m_scroll.get(), &ScrollMemory::sendScrollRevisionChanged, this, &RoomViewModel::sendScrollRevisionChanged);
    connect(m_scroll.get(), &ScrollMemory::savedAnchorMsgIdChanged, this, &RoomViewModel::savedAnchorMsgIdChanged);
    connect(m_scroll.get(), &ScrollMemory::savedWasPinnedChanged, this, &RoomViewModel::savedWasPinnedChanged);
    connect(m_window.get(), &MessageWindow::isLoadingOlderChanged, this, &RoomViewModel::isLoadingOlderChanged);
}

// Defined here, where the headers of the parts are included, because a unique_ptr needs the
// complete type to delete what it owns.
RoomViewModel::~RoomViewModel() = default;

QString RoomViewModel::messageKey(const ChatMessage &message)
{
    return MessageListModel::messageKey(message);
}

std::optional<QUuid> RoomViewModel::messageIdForAnchor(const std::optional<QString> &anchor) const
{
    if (!anchor)
        return std::nullopt;
    // Compares keys, not ids, since the anchor is saved as text. An anchor whose row is not in the
    // list gives none, so callers must be ready for a saved position that cannot be restored.
    for (const auto &message : m_messages->messages()) {
        if (messageKey(*message) == *anchor)
            return message->id();
    }
    return std::nullopt;
}

void RoomViewModel::setCardHeight(const QString &key, double height)
{
    m_scroll->setCardHeight(key, height);
}

double RoomViewModel::cardHeight(const QString &key) const
{
    return m_scroll->cardHeight(key);
}

// A true result means the row is listed but not yet saved, so callers follow it with
// persistContext; false means it was refused as a duplicate and there is nothing to save.
bool RoomViewModel::insertMessage(const std::shared_ptr<ChatMessage> &message, const QString &reason)
{
    return m_timeline->insertMessage(message, reason);
}

bool RoomViewModel::storedEventExists(const QString &eventId)
{
    return m_persistence->storedEventExists(eventId);
}

void RoomViewModel::persistContext()
{
    m_persistence->persistContext();
}

// Each call needs its own closeSyncFrame: as long as one frame stays open, persistContext keeps
// putting its saves off.
void RoomViewModel::openSyncFrame()
{
    m_persistence->openSyncFrame();
}

void RoomViewModel::closeSyncFrame(const AnimationFreeRunner &withoutAnimations)
{
    m_persistence->closeSyncFrame(withoutAnimations);
}

const std::shared_ptr<ModelContext> &RoomViewModel::modelContext() const
{
    return m_persistence->modelContext();
}

// Until a context is set, saves do nothing and stored look-ups find nothing, so messages inserted
// before that reach the window alone.
void RoomViewModel::setModelContext(std::shared_ptr<ModelContext> context)
{
    m_persistence->setModelContext(std::move(context));
}

void RoomViewModel::loadHistory()
{
    // When the window answers false, pending sends are not queued again and the scroll revision
    // stays, so the view is not moved for nothing.
    if (!m_window->loadHistory())
        return;
    requeuePendingSends();
    m_scroll->raiseScrollRevision();
}

bool RoomViewModel::loadOlderIfNeeded()
{
    return m_window->loadOlderIfNeeded();
}

void RoomViewModel::ingest(const DecryptedRoomEvent &event, bool live)
{
    m_intake->ingest(event, live);
}

void RoomViewModel::insertUnavailablePlaceholder(const QString &msgId, MessageSender sender, qint64 ts)
{
    m_intake->insertUnavailablePlaceholder(msgId, sender, ts);
}

void RoomViewModel::insertHtmlCard(const QString &html, const QString &msgId, MessageSender sender, qint64 ts)
{
    m_agentMessages->insertHtmlCard(html, msgId, sender, ts);
}

bool RoomViewModel::upgradeUnavailablePlaceholder(const QString &msgId, MessageSender sender,
                                                  const PlaceholderContent &content)
{
    return m_timeline->upgradeUnavailablePlaceholder(msgId, sender, content);
}

// Overwrites the id the intake remembers; the next ingested event that has an id replaces it
// again.
void RoomViewModel::setLastEventId(const QString &eventId)
{
    m_intake->setLastEventId(eventId);
}

const std::optional<QString> &RoomViewModel::lastEventId() const
{
    return m_intake->lastEventId();
}

void RoomViewModel::handleInnerMessage(const InnerMessage &message)
{
    m_agentMessages->handleInnerMessage(message);
}

void RoomViewModel::receiveText(const QString &text, const QString &msgId, MessageSender sender, qint64 ts)
{
    m_agentMessages->receiveText(text, msgId, sender, ts);
}

void RoomViewModel::trackMessageReceived(const QString &kind)
{
    m_analytics->track(kind);
}

// Null goes back to the process's shared manager, which is looked up at each use and not stored.
void RoomViewModel::setTelemetry(TelemetryManager *telemetry)
{
    m_analytics->setTelemetry(telemetry);
}

void RoomViewModel::flushCurrentStream()
{
    m_stream->flushCurrentStream();
}

bool RoomViewModel::beginStreamingMessage(const QString &streamId, MessageSender sender, qint64 ts)
{
    return m_stream->beginStreamingMessage(streamId, sender, ts);
}

const std::optional<QString> &RoomViewModel::currentStreamId() const
{
    return m_stream->currentStreamId();
}

const QString &RoomViewModel::currentStreamText() const
{
    return m_stream->currentStreamText();
}

// The same id the window asks for through the function set in the constructor; it is empty when no
// row is being streamed.
const std::optional<QUuid> &RoomViewModel::currentStreamMessageId() const
{
    return m_stream->currentStreamMessageId();
}

const QSet<QString> &RoomViewModel::emittedToolStarts() const
{
    return m_statusToolEvents->emittedToolStarts();
}

qsizetype RoomViewModel::pendingMediaDeliveries() const
{
    return m_media->pendingDeliveries();
}

// Empties the room and resets what was remembered about its rows. The rows go first, then the
// state that refers to them: card heights, peer reads and the saved anchor, which would otherwise
// name a row that no longer exists.
void RoomViewModel::clearConversation()
{
    m_window->deleteWindow();
    m_scroll->clearCardHeights();
    m_timeline->forgetPeerReads();
    // Lets the window look for older messages again, since the earlier answer was about the
    // deleted rows.
    m_window->setDidLoadAllOlder(false);
    m_scroll->setSavedAnchorMsgId(std::nullopt);
    m_scroll->setSavedWasPinned(true);
    // Raised last, so a view that reacts to the signal finds the anchor and the pinned state
    // already reset.
    m_scroll->raiseScrollRevision();
}

void RoomViewModel::reloadIfExternallyChanged()
{
    // Goes through the full loadHistory, so pending sends are queued again and the view is told to
    // scroll, just as on a first load.
    if (m_window->externallyChanged())
        loadHistory();
}

bool RoomViewModel::isAgentBusy() const
{
    return m_busy->isAgentBusy();
}

// The change signal comes back through relaySignals, so nothing is emitted here.
void RoomViewModel::setIsAgentBusy(bool busy)
{
    m_busy->setIsAgentBusy(busy);
}

// The analytics read this same start time, so setting or clearing it also decides whether received
// messages are tracked with a turn length.
const std::optional<QDateTime> &RoomViewModel::busyStartTime() const
{
    return m_busy->busyStartTime();
}

// Offers the start time as a QVariant because QML cannot read a std::optional.
QVariant RoomViewModel::busyStartTimeValue() const
{
    return m_busy->busyStartTimeValue();
}

void RoomViewModel::setBusyStartTime(const std::optional<QDateTime> &time)
{
    m_busy->setBusyStartTime(time);
}

const QString &RoomViewModel::busyPhase() const
{
    return m_busy->busyPhase();
}

void RoomViewModel::setBusyPhase(const QString &phase)
{
    m_busy->setBusyPhase(phase);
}

qint64 RoomViewModel::scrollRevision() const
{
    return m_scroll->scrollRevision();
}

void RoomViewModel::setScrollRevision(qint64 revision)
{
    m_scroll->setScrollRevision(revision);
}

// Counted apart from scrollRevision and announced by its own signal, so a view can treat the two
// differently.
qint64 RoomViewModel::sendScrollRevision() const
{
    return m_scroll->sendScrollRevision();
}

void RoomViewModel::setSendScrollRevision(qint64 revision)
{
    m_scroll->setSendScrollRevision(revision);
}

const std::optional<QString> &RoomViewModel::savedAnchorMsgId() const
{
    return m_scroll->savedAnchorMsgId();
}

QVariant RoomViewModel::savedAnchorMsgIdValue() const
{
    return m_scroll->savedAnchorMsgIdValue();
}

void RoomViewModel::setSavedAnchorMsgId(const std::optional<QString> &anchor)
{
    m_scroll->setSavedAnchorMsgId(anchor);
}

void RoomViewModel::setSavedAnchorMsgIdValue(const QVariant &anchor)
{
    // A null or undefined value from QML means no anchor. Without this branch toString would turn
    // it into an empty string, and messageIdForAnchor would search for that as a key instead of
    // returning at once.
    if (anchor.isNull() || !anchor.isValid())
        setSavedAnchorMsgId(std::nullopt);
    else
        setSavedAnchorMsgId(anchor.toString());
}

bool RoomViewModel::savedWasPinned() const
{
    return m_scroll->savedWasPinned();
}

void RoomViewModel::setSavedWasPinned(bool pinned)
{
    m_scroll->setSavedWasPinned(pinned);
}

bool RoomViewModel::isLoadingOlder() const
{
    return m_window->isLoadingOlder();
}

// Stays with the window, which clearConversation sets back to false.
bool RoomViewModel::didLoadAllOlder() const
{
    return m_window->didLoadAllOlder();
}
