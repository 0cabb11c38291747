// The outbox: messages queued for sending.

#include "session/MatrixSession.h"

void MatrixSession::flushOutbox()
{
    // No operation queues a message yet, so there is never anything to send here.
}
