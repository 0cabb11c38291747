#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A failure reported by the encryption engine, with the engine's own description. Callers map it
// to an AppError by their own rules (most wrap it as unexpected; decryption makes it a crypto error).
class EngineError : public std::exception
{
public:
    // The bridge's status codes.
    enum class Status {
        InvalidArgument = 1,
        Store = 2,
        StoreKey = 3,         // the key does not open this store
        AccountMismatch = 4,  // the store belongs to another user or device
        Crypto = 5,
        MissingRoomKey = 6,
        ResponseParse = 7,    // a server answer the engine cannot use; the request stays pending
        LoggerAlreadySet = 8,
        Runtime = 9,
        Panic = 10,           // the engine panicked; the machine should be dropped and reopened
    };

    EngineError(Status status, QString message);

    Status status() const { return m_status; }
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Status m_status;
    QString m_message;
    QByteArray m_what;
};
