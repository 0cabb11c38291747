// The outbox: messages queued for sending.

#include "session/MatrixSession.h"

void MatrixSession::flushOutbox()
{
    // Nothing is queued before the outbox sends exist.
}
