#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

// The state of the session's link to the gateway. Two states are equal when they have the same
// kind and, for Failed, the same message.
class ConnectionState
{
    Q_GADGET
    Q_PROPERTY(Kind kind READ kind CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)

public:
    enum class Kind { Failed, Disconnected, Connecting, Connected, Reconnecting };
    Q_ENUM(Kind)

    ConnectionState() = default;

    static ConnectionState failed(const QString &message) { return ConnectionState(Kind::Failed, message); }
    static ConnectionState disconnected() { return ConnectionState(Kind::Disconnected); }
    static ConnectionState connecting() { return ConnectionState(Kind::Connecting); }
    static ConnectionState connected() { return ConnectionState(Kind::Connected); }
    static ConnectionState reconnecting() { return ConnectionState(Kind::Reconnecting); }

    Kind kind() const { return m_kind; }
    // The user-facing failure text; empty for every other kind.
    const QString &message() const { return m_message; }
    bool is(Kind kind) const { return m_kind == kind; }

    // The form log lines use: the case name ("connected"), or failed("<message>") with the
    // message's backslashes and double quotes escaped.
    QString description() const;

    bool operator==(const ConnectionState &other) const { return m_kind == other.m_kind && m_message == other.m_message; }

private:
    explicit ConnectionState(Kind kind, QString message = {}) : m_kind(kind), m_message(std::move(message)) {}

    Kind m_kind = Kind::Disconnected;
    QString m_message;
};

Q_DECLARE_METATYPE(ConnectionState)
