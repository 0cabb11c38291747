#pragma once

#include <QString>
#include <QUrl>
#include <QByteArray>

#include <exception>
#include <memory>
#include <optional>

// The one error type the application's own operations throw and its screens show.
// userMessage() is the only text a person reads; rendering() is the stable developer form
// ("storage(\"a\")") that the non-fatal reporter keys on.
class AppError : public std::exception
{
public:
    enum class Kind {
        Decode,
        Encode,
        Network,
        HttpStatus,
        Storage,
        Crypto,
        Pairing,
        UnsupportedClientVersion,
        InvalidConfiguration,
        PermissionDenied,
        Unexpected,
        NotFound,
        NotReady,
        Cancelled,
    };

    // The error an `unexpected` wraps: its type name and its own description, captured once.
    struct Underlying {
        QString typeName;
        QString description;
    };

    static AppError decode(const QString &message) { return AppError(Kind::Decode, message); }
    static AppError encode(const QString &message) { return AppError(Kind::Encode, message); }
    static AppError network(const QString &message) { return AppError(Kind::Network, message); }
    static AppError httpStatus(qint64 status);
    static AppError storage(const QString &message) { return AppError(Kind::Storage, message); }
    static AppError crypto(const QString &message) { return AppError(Kind::Crypto, message); }
    static AppError pairing(const QString &message) { return AppError(Kind::Pairing, message); }
    static AppError unsupportedClientVersion(std::optional<QString> minClientVersion,
                                             std::optional<QString> maxClientVersion);
    static AppError invalidConfiguration(const QString &message) { return AppError(Kind::InvalidConfiguration, message); }
    static AppError permissionDenied(const QString &message) { return AppError(Kind::PermissionDenied, message); }
    static AppError unexpected(Underlying underlying);
    // Wraps whatever `error` holds: an AppError keeps its text, a std::exception its what().
    static AppError unexpected(std::exception_ptr error);
    static AppError notFound() { return AppError(Kind::NotFound, {}); }
    static AppError notReady() { return AppError(Kind::NotReady, {}); }
    static AppError cancelled() { return AppError(Kind::Cancelled, {}); }

    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    qint64 status() const { return m_status; }
    const std::optional<QString> &minClientVersion() const { return m_minClientVersion; }
    const std::optional<QString> &maxClientVersion() const { return m_maxClientVersion; }
    // Only for `unexpected`.
    std::shared_ptr<const Underlying> underlying() const { return m_underlying; }

    QString userMessage() const;
    QString rendering() const;
    const char *what() const noexcept override;

    bool operator==(const AppError &other) const;

private:
    AppError(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) { m_what = userMessage().toUtf8(); }

    Kind m_kind;
    QString m_message;
    qint64 m_status = 0;
    std::optional<QString> m_minClientVersion;
    std::optional<QString> m_maxClientVersion;
    std::shared_ptr<const Underlying> m_underlying;
    QByteArray m_what; // userMessage() as UTF-8, fixed at construction so what() is thread-safe
};

// The short version string of this build, "0" when the bundle carries none (or not as text).
QString currentAppVersion();

// Guards for addresses and texts written into the program. They stop the program when the
// literal is unusable; input from outside never goes through them.
QUrl hardCodedUrl(const QString &literal);
QByteArray utf8Literal(const QString &literal);
