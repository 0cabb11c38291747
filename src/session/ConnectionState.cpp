/*
 * Turns a connection state into its log text.
 */
#include "session/ConnectionState.h"

QString ConnectionState::description() const
{
    switch (m_kind) {
    case Kind::Failed: {
        QString escaped = m_message;
        // Backslashes go first; otherwise those added before quotes would be doubled too. The
        // message a"b\c gives failed("a\"b\\c").
        escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        return QStringLiteral("failed(\"") + escaped + QStringLiteral("\")");
    }
    case Kind::Disconnected:
        return QStringLiteral("disconnected");
    case Kind::Connecting:
        return QStringLiteral("connecting");
    case Kind::Connected:
        return QStringLiteral("connected");
    case Kind::Reconnecting:
        return QStringLiteral("reconnecting");
    }
    Q_UNREACHABLE();
    return {};
}
