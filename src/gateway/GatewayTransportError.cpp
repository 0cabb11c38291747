/*
 * Builds transport failures, holding the description as text and as UTF-8 bytes so that what() can
 * return a pointer without converting.
 */
#include "gateway/GatewayTransportError.h"

// m_what is converted from m_description, which must therefore stay declared before it.
GatewayTransportError::GatewayTransportError(QString description)
    : m_description(std::move(description))
    , m_what(m_description.toUtf8())
{
}

GatewayTransportError GatewayTransportError::timedOut()
{
    return GatewayTransportError(QStringLiteral("The request timed out."));
}

GatewayTransportError GatewayTransportError::cancelled()
{
    return GatewayTransportError(QStringLiteral("cancelled"));
}
