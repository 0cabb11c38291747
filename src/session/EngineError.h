#pragma once

#include <cryptobridge.h>

#include <QByteArray>
#include <QString>

#include <exception>

// A failure reported by the encryption engine, with the engine's own description. Callers map it
// to an AppError by their own rules (most wrap it as unexpected; decryption makes it a crypto error).
class EngineError : public std::exception
{
public:
    // The bridge's status codes, taken from its header.
    enum class Status {
        InvalidArgument = CB_ERR_INVALID_ARGUMENT,
        Store = CB_ERR_STORE,
        StoreKey = CB_ERR_STORE_KEY,               // the key does not open this store
        AccountMismatch = CB_ERR_ACCOUNT_MISMATCH, // the store belongs to another user or device
        Crypto = CB_ERR_CRYPTO,
        MissingRoomKey = CB_ERR_MISSING_ROOM_KEY,
        ResponseParse = CB_ERR_RESPONSE_PARSE,     // a server answer the engine cannot use; the request stays pending
        LoggerAlreadySet = CB_ERR_LOGGER_ALREADY_SET,
        Runtime = CB_ERR_RUNTIME,
        Panic = CB_ERR_PANIC,                      // the engine panicked; the machine should be dropped and reopened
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
