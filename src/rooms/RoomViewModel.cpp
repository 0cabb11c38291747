#include "rooms/RoomViewModel.h"

#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "rooms/MediaDeliveryQueue.h"
#include "rooms/SessionApi.h"
#include "store/ChatMessage.h"
#include "store/FetchDescriptor.h"
#include "store/ModelContext.h"
#include "telemetry/NonFatalReporter.h"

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
        for (const auto &held : m_messages->messages()) {
            if (held->id() == message->id())
                continue;
            if (held->msgId() == msgId) {
                AppLog::info(QStringLiteral("🧵 blocked duplicate in-memory message room=%1 msg_id=%2 reason=%3")
                                 .arg(m_roomId, *msgId, reason));
                return false;
            }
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

void RoomViewModel::trimWindow() { }

void RoomViewModel::loadHistory() { }

void RoomViewModel::ingest(const DecryptedRoomEvent &, bool) { }

void RoomViewModel::clearConversation() { }

void RoomViewModel::reloadIfExternallyChanged() { }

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
