#include "rooms/RoomViewModel.h"

#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "rooms/AgentMessageHandler.h"
#include "rooms/AgentStream.h"
#include "rooms/MediaDeliveryQueue.h"
#include "rooms/MessageWindow.h"
#include "rooms/RoomEventIntake.h"
#include "rooms/ScrollMemory.h"
#include "rooms/SessionApi.h"
#include "rooms/StatusToolCardEvents.h"
#include "rooms/TextEventHandler.h"
#include "store/ChatMessage.h"
#include "store/ModelContext.h"
#include "telemetry/TelemetryManager.h"

RoomViewModel::RoomViewModel(const QString &roomId, SessionApi &session, QObject *parent)
    : QObject(parent)
    , m_roomId(roomId)
    , m_messages(new MessageListModel(this))
    , m_session(session)
    , m_mediaDeliveries(makeMediaDeliveries())
    , m_persistence(std::make_unique<RoomPersistence>(roomId))
    , m_scroll(std::make_unique<ScrollMemory>())
    , m_window(std::make_unique<MessageWindow>(*m_messages, *m_persistence, *m_scroll))
    , m_intake(std::make_unique<RoomEventIntake>(*this))
    , m_statusToolCard(std::make_unique<StatusToolCardEvents>(*this))
    , m_textEvents(std::make_unique<TextEventHandler>(*this))
    , m_agentMessages(std::make_unique<AgentMessageHandler>(*this))
    , m_stream(std::make_unique<AgentStream>(*this))
    , m_busy(std::make_unique<AgentBusyState>(*m_messages))
{
    m_window->setStreamingRowId([stream = m_stream.get()] { return stream->currentStreamMessageId(); });
    relaySignals();
}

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

RoomViewModel::~RoomViewModel() = default;

QString RoomViewModel::messageKey(const ChatMessage &message)
{
    return MessageListModel::messageKey(message);
}

std::optional<QUuid> RoomViewModel::messageIdForAnchor(const std::optional<QString> &anchor) const
{
    if (!anchor)
        return std::nullopt;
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

bool RoomViewModel::insertMessage(const std::shared_ptr<ChatMessage> &message, const QString &reason)
{
    const std::optional<QString> msgId = message->msgId();
    if (msgId && !msgId->isEmpty()) {
        const auto sameMsgId = [&](const ChatMessage &held) {
            return held.id() != message->id() && held.msgId() == msgId;
        };
        if (findMessage(sameMsgId)) {
            AppLog::info(QStringLiteral("🧵 blocked duplicate in-memory message room=%1 msg_id=%2 reason=%3")
                             .arg(m_roomId, *msgId, reason));
            return false;
        }
        if (m_persistence->storedMessageExists(*msgId)) {
            AppLog::info(QStringLiteral("🧵 blocked duplicate stored message room=%1 msg_id=%2 reason=%3")
                             .arg(m_roomId, *msgId, reason));
            return false;
        }
    }
    insertSorted(message);
    if (const std::shared_ptr<ModelContext> &context = m_persistence->modelContext())
        context->insert(message);
    applyPeerReads(*message);
    m_window->trimWindow();
    return true;
}

void RoomViewModel::insertSorted(const std::shared_ptr<ChatMessage> &message)
{
    const QList<std::shared_ptr<ChatMessage>> &window = m_messages->messages();
    const QDateTime time = message->timestamp();
    int row = int(window.size());
    for (int i = 0; i < window.size(); ++i) {
        if (window.at(i)->timestamp() > time) {
            row = i;
            break;
        }
    }
    m_messages->insert(row, message);
}

bool RoomViewModel::storedEventExists(const QString &eventId)
{
    return m_persistence->storedEventExists(eventId);
}

void RoomViewModel::persistContext()
{
    m_persistence->persistContext();
}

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

void RoomViewModel::setModelContext(std::shared_ptr<ModelContext> context)
{
    m_persistence->setModelContext(std::move(context));
}

void RoomViewModel::loadHistory()
{
    if (!m_window->loadHistory())
        return;
    requeuePendingSends();
    m_scroll->raiseScrollRevision();
}

bool RoomViewModel::loadOlderIfNeeded()
{
    return m_window->loadOlderIfNeeded();
}

const RoomViewModel::Messages &RoomViewModel::heldRows() const
{
    return m_window->heldRows();
}

std::shared_ptr<ChatMessage> RoomViewModel::findMessage(const std::function<bool(const ChatMessage &)> &matches) const
{
    return m_window->findMessage(matches);
}

void RoomViewModel::hold(const std::shared_ptr<ChatMessage> &message)
{
    m_window->hold(message);
}

void RoomViewModel::ingest(const DecryptedRoomEvent &event, bool live)
{
    m_intake->ingest(event, live);
}

void RoomViewModel::handleUndecryptableEvent(const DecryptedRoomEvent &event, bool live)
{
    m_intake->handleUndecryptableEvent(event, live);
}

void RoomViewModel::insertUnavailablePlaceholder(const QString &msgId, MessageSender sender, qint64 ts)
{
    m_intake->insertUnavailablePlaceholder(msgId, sender, ts);
}

void RoomViewModel::handleStatusEvent(const QJsonObject &content, qint64 ts)
{
    m_statusToolCard->handleStatusEvent(content, ts);
}

void RoomViewModel::handleToolEvent(const QJsonObject &content, const std::optional<QString> &sender, qint64 ts)
{
    m_statusToolCard->handleToolEvent(content, sender, ts);
}

void RoomViewModel::insertHtmlCard(const QString &html, const QString &msgId, MessageSender sender, qint64 ts)
{
    m_statusToolCard->insertHtmlCard(html, msgId, sender, ts);
}

void RoomViewModel::handleTextEvent(const QJsonObject &content, const std::optional<OuterRelation> &relation,
                                    const DecryptedRoomEvent &event, bool isOwn, bool live, qint64 ts)
{
    m_textEvents->handleTextEvent(content, relation, event, isOwn, live, ts);
}

bool RoomViewModel::upgradeUnavailablePlaceholder(const QString &msgId, MessageSender sender,
                                                  const PlaceholderContent &content)
{
    return m_textEvents->upgradeUnavailablePlaceholder(msgId, sender, content);
}

bool RoomViewModel::messageExists(const QString &msgId)
{
    if (findMessage([&](const ChatMessage &message) { return message.msgId() == msgId; }))
        return true;
    return m_persistence->storedMessageExists(msgId);
}

void RoomViewModel::applyMapperEmit(const MatrixTimelineMapper::Emit &emission, qint64 ts)
{
    handleInnerMessage(TextEventHandler::envelopeOf(emission, ts));
}

bool RoomViewModel::noteToolStart(const QString &toolId)
{
    if (m_emittedToolStarts.contains(toolId))
        return false;
    m_emittedToolStarts.insert(toolId);
    return true;
}

void RoomViewModel::handleInnerMessage(const InnerMessage &message)
{
    m_agentMessages->handleInnerMessage(message);
}

void RoomViewModel::receiveText(const QString &text, const QString &msgId, MessageSender sender, qint64 ts)
{
    m_agentMessages->receiveText(text, msgId, sender, ts);
}

void RoomViewModel::receiveImage(const QString &dataBase64, const QString &msgId, MessageSender sender, qint64 ts)
{
    m_agentMessages->receiveImage(dataBase64, msgId, sender, ts);
}

void RoomViewModel::receiveAudio(const QString &dataBase64, const QString &mimeType, qint64 durationMs,
                                 const QList<float> &waveform, const QString &msgId, MessageSender sender, qint64 ts)
{
    m_agentMessages->receiveAudio(dataBase64, mimeType, durationMs, waveform, msgId, sender, ts);
}

void RoomViewModel::applyAck(const QString &refs)
{
    m_agentMessages->applyAck(refs);
}

void RoomViewModel::addToolCallChip(const QString &toolId, const QString &name, const std::optional<QString> &icon,
                                    MessageSender sender, qint64 ts)
{
    m_agentMessages->addToolCallChip(toolId, name, icon, sender, ts);
}

bool RoomViewModel::matchesEventOrMsgId(const ChatMessage &message, const QString &id)
{
    return AgentMessageHandler::matchesEventOrMsgId(message, id);
}

void RoomViewModel::trackMessageReceived(const QString &kind)
{
    QVariantMap properties{{QStringLiteral("kind"), kind}};
    if (const std::optional<QDateTime> &busyStart = m_busy->busyStartTime()) {
        const double elapsed = double(busyStart->msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
        properties.insert(QStringLiteral("turn_duration_bucket"), AgentMessageHandler::turnDurationBucket(elapsed));
    }
    telemetry().track(AnalyticsEvent::MessageReceived, properties);
}

TelemetryManager &RoomViewModel::telemetry() const
{
    return m_telemetry ? *m_telemetry : TelemetryManager::shared();
}

void RoomViewModel::flushCurrentStream()
{
    m_stream->flushCurrentStream();
}

void RoomViewModel::applyStreamDelta(const QString &streamId, const QString &delta, MessageSender sender, qint64 ts)
{
    m_stream->applyDelta(streamId, delta, sender, ts);
}

void RoomViewModel::applyStreamEnd(const QString &streamId, const TextBody &end, MessageSender sender, bool isOwn,
                                   qint64 ts)
{
    m_stream->applyEnd(streamId, end, sender, isOwn, ts);
}

bool RoomViewModel::beginStreamingMessage(const QString &streamId, MessageSender sender, qint64 ts)
{
    return m_stream->beginStreamingMessage(streamId, sender, ts);
}

void RoomViewModel::updateCurrentStreamingMessage(const QString &text, MessageSender sender)
{
    m_stream->updateCurrentStreamingMessage(text, sender);
}

void RoomViewModel::finalizeStreamingMessage(const QString &text, MessageSender sender, qint64 ts)
{
    m_stream->finalizeStreamingMessage(text, sender, ts);
}

void RoomViewModel::discardStreamingMessage(const QString &streamId)
{
    m_stream->discardStreamingMessage(streamId);
}

std::shared_ptr<ChatMessage> RoomViewModel::streamingMessage() const
{
    return m_stream->streamingMessage();
}

void RoomViewModel::removeFromWindow(const ChatMessage &message)
{
    m_window->removeFromWindow(message);
}

const std::optional<QString> &RoomViewModel::currentStreamId() const
{
    return m_stream->currentStreamId();
}

const QString &RoomViewModel::currentStreamText() const
{
    return m_stream->currentStreamText();
}

const std::optional<QUuid> &RoomViewModel::currentStreamMessageId() const
{
    return m_stream->currentStreamMessageId();
}

void RoomViewModel::applyStatus(const InnerMessage &message)
{
    m_busy->applyStatus(message);
}

void RoomViewModel::clearConversation()
{
    m_window->deleteWindow();
    m_scroll->clearCardHeights();
    m_peerReadEventIds.clear();
    m_peerReadWatermark.reset();
    m_window->setDidLoadAllOlder(false);
    m_scroll->setSavedAnchorMsgId(std::nullopt);
    m_scroll->setSavedWasPinned(true);
    m_scroll->raiseScrollRevision();
}

void RoomViewModel::reloadIfExternallyChanged()
{
    if (m_window->externallyChanged())
        loadHistory();
}

bool RoomViewModel::isAgentBusy() const
{
    return m_busy->isAgentBusy();
}

void RoomViewModel::setIsAgentBusy(bool busy)
{
    m_busy->setIsAgentBusy(busy);
}

const std::optional<QDateTime> &RoomViewModel::busyStartTime() const
{
    return m_busy->busyStartTime();
}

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

bool RoomViewModel::didLoadAllOlder() const
{
    return m_window->didLoadAllOlder();
}
