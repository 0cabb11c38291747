#pragma once

#include "session/OutboxContent.h"
#include "session/OutboxItem.h"

#include <QList>
#include <QSet>
#include <QString>

// The messages the user sent that have not reached their room yet, oldest first. An item stays
// until a send of it returns an event id; it survives reconnects and sign-out and ends with the
// session. Main thread only.
class Outbox
{
public:
    // Queues `content` for `roomId` under the caller's `localId` (the message's id), unless an
    // item with that id is queued or being sent, then flushes.
    void enqueueOutbox(OutboxContent content, const QString &roomId, const QString &localId);
    // Starts a send for every queued message that can go now.
    void flushOutbox();

    const QList<OutboxItem> &items() const { return m_outbox; }

private:
    QList<OutboxItem> m_outbox;
    // Local ids whose send is running.
    QSet<QString> m_inFlightSends;
};
