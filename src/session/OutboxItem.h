#pragma once

#include "session/OutboxContent.h"

#include <QString>

// One message waiting in the session's outbox. `localId` is the id the room view model gave the
// message: it keeps the queue free of duplicates, is the transaction id of every send attempt, and
// comes back with the event id once a send succeeds.
struct OutboxItem {
    QString localId;
    QString roomId;
    OutboxContent content;
};
