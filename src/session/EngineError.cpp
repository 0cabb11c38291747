/*
 * Builds an engine failure; m_message must stay declared before m_what, which copies it.
 */
#include "session/EngineError.h"

EngineError::EngineError(Status status, QString message)
    : m_status(status)
    , m_message(std::move(message))
    , m_what(m_message.toUtf8())
{
}
