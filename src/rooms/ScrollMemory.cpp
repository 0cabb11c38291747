/*
 * Keeps a room's scroll state and card heights. The property setters pass through storeChanged,
 * which decides whether a signal follows, while card heights change without one. Heights are
 * stored under message keys and stay until they are pruned against the current window or cleared.
 */
#include "rooms/ScrollMemory.h"

#include "core/StoreChanged.h"
#include "rooms/MessageListModel.h"

#include <QSet>

#include <cmath>

namespace {

// Heights within this distance of the remembered one are measuring noise, not a new layout.
const double cardHeightTolerance = 0.5;

} // namespace

void ScrollMemory::setScrollRevision(qint64 revision)
{
    if (storeChanged(m_scrollRevision, revision))
        emit scrollRevisionChanged();
}

void ScrollMemory::setSendScrollRevision(qint64 revision)
{
    if (storeChanged(m_sendScrollRevision, revision))
        emit sendScrollRevisionChanged();
}

QVariant ScrollMemory::savedAnchorMsgIdValue() const
{
    return m_savedAnchorMsgId ? QVariant(*m_savedAnchorMsgId) : QVariant();
}

void ScrollMemory::setSavedAnchorMsgId(const std::optional<QString> &anchor)
{
    if (storeChanged(m_savedAnchorMsgId, anchor))
        emit savedAnchorMsgIdChanged();
}

void ScrollMemory::setSavedWasPinned(bool pinned)
{
    if (storeChanged(m_savedWasPinned, pinned))
        emit savedWasPinnedChanged();
}

void ScrollMemory::setCardHeight(const QString &key, double height)
{
    if (!(height > 0)) // also refuses not-a-number
        return;
    const auto known = m_cardHeights.constFind(key);
    // The comparison is with the stored height, not the last measured one, so small drifts add up:
    // with 120 stored, 120.4 is dropped, but a following 120.8 is 0.8 away and replaces it.
    if (known != m_cardHeights.constEnd() && std::fabs(*known - height) <= cardHeightTolerance)
        return;
    m_cardHeights.insert(key, height);
}

void ScrollMemory::pruneCardHeights(const QList<std::shared_ptr<ChatMessage>> &window)
{
    // Keys must come from messageKey, as those of setCardHeight do, or live heights would be
    // dropped. An empty window forgets every height.
    QSet<QString> keys;
    for (const auto &message : window)
        keys.insert(MessageListModel::messageKey(*message));
    m_cardHeights.removeIf([&keys](const auto &entry) { return !keys.contains(entry.key()); });
}
