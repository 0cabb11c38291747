#include "session/Outbox.h"

#include <algorithm>

void Outbox::enqueueOutbox(OutboxContent content, const QString &roomId, const QString &localId)
{
    if (m_inFlightSends.contains(localId))
        return;
    if (std::any_of(m_outbox.cbegin(), m_outbox.cend(),
                    [&](const OutboxItem &item) { return item.localId == localId; }))
        return;
    m_outbox.append(OutboxItem{localId, roomId, std::move(content)});
    flushOutbox();
}

void Outbox::flushOutbox()
{
    // Sends are not built yet, so every message stays queued.
}
