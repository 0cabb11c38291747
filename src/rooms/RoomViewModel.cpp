#include "rooms/RoomViewModel.h"

#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "rooms/AgentMessageHandler.h"
#include "rooms/AgentStream.h"
#include "rooms/MediaDeliveryQueue.h"
#include "rooms/MessageWindow.h"
#include "rooms/RoomEventIntake.h"
#include "rooms/SessionApi.h"
#include "rooms/StatusToolCardEvents.h"
#include "rooms/TextEventHandler.h"
#include "store/ChatMessage.h"
#include "store/FetchDescriptor.h"
#include "store/ModelContext.h"
#include "telemetry/NonFatalReporter.h"
#include "telemetry/TelemetryManager.h"

#include <cmath>

namespace {

// Stores `value` into `field`; true when that changed what the field holds.
template <typename T>
bool store(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

// Heights within this distance of the remembered one are measuring noise, not a new layout.
const double cardHeightTolerance = 0.5;

} // namespace

RoomViewModel::RoomViewModel(const QString &roomId, SessionApi &session, QObject *parent)
    : QObject(parent)
    , m_roomId(roomId)
    , m_messages(new MessageListModel(this))
    , m_session(session)
    , m_mediaDeliveries(makeMediaDeliveries())
    , m_window(std::make_unique<MessageWindow>(*this))
    , m_intake(std::make_unique<RoomEventIntake>(*this))
    , m_statusToolCard(std::make_unique<StatusToolCardEvents>(*this))
    , m_textEvents(std::make_unique<TextEventHandler>(*this))
    , m_agentMessages(std::make_unique<AgentMessageHandler>(*this))
    , m_stream(std::make_unique<AgentStream>(*this))
    , m_busy(std::make_unique<AgentBusyState>(*this))
{ }

RoomViewModel::~RoomViewModel() = default;

QString RoomViewModel::messageKey(const ChatMessage &message)
{
    if (const std::optional<QString> msgId = message.msgId())
        return msgId->isNull() ? QStringLiteral("") : *msgId;
    return message.id().toString(QUuid::WithoutBraces).toUpper();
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
    if (!(height > 0)) // also refuses not-a-number
        return;
    const auto known = m_cardHeights.constFind(key);
    if (known != m_cardHeights.constEnd() && std::fabs(*known - height) <= cardHeightTolerance)
        return;
    m_cardHeights.insert(key, height);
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
        if (storedMessageExists(*msgId)) {
            AppLog::info(QStringLiteral("🧵 blocked duplicate stored message room=%1 msg_id=%2 reason=%3")
                             .arg(m_roomId, *msgId, reason));
            return false;
        }
    }
    insertSorted(message);
    if (m_modelContext)
        m_modelContext->insert(message);
    applyPeerReads(*message);
    trimWindow();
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

bool RoomViewModel::storedMessageExists(const QString &msgId)
{
    return storedMatchExists(QStringLiteral("msgId"), msgId, "RoomViewModel.storedMessageExists",
                             QStringLiteral("🧵 duplicate check failed closed room=%1 msg_id=%2: %3"));
}

bool RoomViewModel::storedEventExists(const QString &eventId)
{
    return storedMatchExists(QStringLiteral("matrixEventId"), eventId, "RoomViewModel.storedMessageExists.eventId",
                             QStringLiteral("🧵 own-echo check failed closed room=%1 event_id=%2: %3"));
}

bool RoomViewModel::storedMatchExists(const QString &attribute, const QString &value, const char *site,
                                      const QString &failureLine)
{
    if (!m_modelContext)
        return false;
    try {
        const FetchDescriptor descriptor
            = FetchDescriptor().whereEqual(attribute, value).whereEqual(QStringLiteral("roomId"), m_roomId).limit(1);
        return !m_modelContext->fetch<ChatMessage>(descriptor).isEmpty();
    } catch (...) {
        // Counted as found: a store fault may hide a message, never double one.
        const std::exception_ptr error = std::current_exception();
        captureNonFatal(error, site);
        AppLog::info(failureLine.arg(m_roomId, value, errorText(error)));
        return true;
    }
}

void RoomViewModel::persistContext()
{
    if (!m_modelContext)
        return;
    if (m_batchDepth > 0) {
        m_batchNeedsSave = true;
        return;
    }
    try {
        m_modelContext->save();
    } catch (...) {
        // The window keeps the change, and the context keeps it pending for the next save.
        captureNonFatal(std::current_exception(), "RoomViewModel.persistContext");
    }
}

void RoomViewModel::endSyncBatch(const std::shared_ptr<ModelContext> &context)
{
    try {
        context->save();
    } catch (...) {
        captureNonFatal(std::current_exception(), "RoomViewModel.endSyncBatch");
        return;
    }
    AppLog::info(QStringLiteral("💾 frame save room=") + m_roomId);
}

void RoomViewModel::openSyncFrame()
{
    ++m_batchDepth;
}

void RoomViewModel::closeSyncFrame(const AnimationFreeRunner &withoutAnimations)
{
    if (m_batchDepth == 0)
        return;
    if (--m_batchDepth > 0 || !m_batchNeedsSave || !m_modelContext)
        return;
    m_batchNeedsSave = false;
    const std::shared_ptr<ModelContext> context = m_modelContext;
    const auto save = [this, context] { endSyncBatch(context); };
    if (withoutAnimations)
        withoutAnimations(save);
    else
        save();
}

void RoomViewModel::loadHistory()
{
    m_window->loadHistory();
}

bool RoomViewModel::loadOlderIfNeeded()
{
    return m_window->loadOlderIfNeeded();
}

bool RoomViewModel::loadOlderPage(const QDateTime &before)
{
    return m_window->loadOlderPage(before);
}

void RoomViewModel::capOlderPage()
{
    m_window->capOlderPage();
}

void RoomViewModel::trimWindow()
{
    m_window->trimWindow();
}

RoomViewModel::Messages RoomViewModel::cleanStoredMessages(const Messages &pageOldestFirst)
{
    return m_window->cleanStoredMessages(pageOldestFirst);
}

void RoomViewModel::applyWindow(const Messages &target)
{
    m_window->applyWindow(target);
}

void RoomViewModel::pruneCardHeights(const Messages &window)
{
    QSet<QString> keys;
    for (const auto &message : window)
        keys.insert(messageKey(*message));
    m_cardHeights.removeIf([&keys](const auto &entry) { return !keys.contains(entry.key()); });
}

const RoomViewModel::Messages &RoomViewModel::heldRows() const
{
    return m_window->heldRows();
}

std::shared_ptr<ChatMessage> RoomViewModel::findMessage(const std::function<bool(const ChatMessage &)> &matches) const
{
    for (const Messages *rows : {&m_messages->messages(), &m_window->heldRows()}) {
        for (const auto &message : *rows) {
            if (matches(*message))
                return message;
        }
    }
    return nullptr;
}

void RoomViewModel::hold(const std::shared_ptr<ChatMessage> &message)
{
    m_window->hold(message);
}

void RoomViewModel::setMonotonicClock(std::function<BootClock::time_point()> clock)
{
    m_window->setClock(std::move(clock));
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
    return storedMessageExists(msgId);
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
    if (m_busyStartTime) {
        const double elapsed = double(m_busyStartTime->msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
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
    const auto &window = m_messages->messages();
    for (int row = 0; row < window.size(); ++row) {
        if (window.at(row)->id() == message.id()) {
            m_messages->removeAt(row);
            return;
        }
    }
    m_window->release(message.id());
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

void RoomViewModel::setBusy(const QString &phase, qint64 ts)
{
    m_busy->setBusy(phase, ts);
}

void RoomViewModel::clearBusy()
{
    m_busy->clearBusy();
}

void RoomViewModel::scheduleBusyExpiry(qint64 ts)
{
    m_busy->scheduleBusyExpiry(ts);
}

void RoomViewModel::setBusyClock(BusyClock clock)
{
    m_busy->setClock(std::move(clock));
}

qint64 RoomViewModel::latestStatusTs() const
{
    return m_busy->latestStatusTs();
}

const std::optional<TaskHandle> &RoomViewModel::busyTTLTask() const
{
    return m_busy->busyTTLTask();
}

void RoomViewModel::clearConversation()
{
    m_window->deleteWindow();
    m_cardHeights.clear();
    m_peerReadEventIds.clear();
    m_peerReadWatermark.reset();
    m_didLoadAllOlder = false;
    setSavedAnchorMsgId(std::nullopt);
    setSavedWasPinned(true);
    setScrollRevision(m_scrollRevision + 1);
}

void RoomViewModel::reloadIfExternallyChanged()
{
    m_window->reloadIfExternallyChanged();
}

void RoomViewModel::setIsAgentBusy(bool busy)
{
    if (store(m_isAgentBusy, busy))
        emit isAgentBusyChanged();
}

QVariant RoomViewModel::busyStartTimeValue() const
{
    return m_busyStartTime ? QVariant(*m_busyStartTime) : QVariant();
}

void RoomViewModel::setBusyStartTime(const std::optional<QDateTime> &time)
{
    if (store(m_busyStartTime, time))
        emit busyStartTimeChanged();
}

void RoomViewModel::setBusyPhase(const QString &phase)
{
    if (store(m_busyPhase, phase))
        emit busyPhaseChanged();
}

void RoomViewModel::setScrollRevision(qint64 revision)
{
    if (store(m_scrollRevision, revision))
        emit scrollRevisionChanged();
}

void RoomViewModel::setSendScrollRevision(qint64 revision)
{
    if (store(m_sendScrollRevision, revision))
        emit sendScrollRevisionChanged();
}

QVariant RoomViewModel::savedAnchorMsgIdValue() const
{
    return m_savedAnchorMsgId ? QVariant(*m_savedAnchorMsgId) : QVariant();
}

void RoomViewModel::setSavedAnchorMsgId(const std::optional<QString> &anchor)
{
    if (store(m_savedAnchorMsgId, anchor))
        emit savedAnchorMsgIdChanged();
}

void RoomViewModel::setSavedAnchorMsgIdValue(const QVariant &anchor)
{
    if (anchor.isNull() || !anchor.isValid())
        setSavedAnchorMsgId(std::nullopt);
    else
        setSavedAnchorMsgId(anchor.toString());
}

void RoomViewModel::setSavedWasPinned(bool pinned)
{
    if (store(m_savedWasPinned, pinned))
        emit savedWasPinnedChanged();
}

void RoomViewModel::setIsLoadingOlder(bool loading)
{
    if (store(m_isLoadingOlder, loading))
        emit isLoadingOlderChanged();
}
