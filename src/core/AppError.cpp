/*
 * Builds errors whose fields go beyond a message and turns an error into its texts. userMessage()
 * and rendering() each switch over the kind, so a new kind needs a case in both. what() returns a
 * UTF-8 copy of userMessage() made beforehand, so a factory that fills a field after the
 * constructor has run must make that copy again.
 */
#include "core/AppError.h"

#include "core/BundleInfo.h"

#include <QStringEncoder>
#include <QtGlobal>

#include <cxxabi.h>
#include <typeinfo>

namespace {

QString quoted(const QString &text)
{
    QString escaped = text;
    // Backslashes are doubled before quotes are escaped; the other way round, the backslash added
    // for a quote would be doubled too. The text a"b becomes "a\"b".
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString optionalRendering(const std::optional<QString> &value)
{
    return value ? quoted(*value) : QStringLiteral("nil");
}

QString demangled(const char *name)
{
    int status = 0;
    // __cxa_demangle() allocates its result with malloc, so it is released with free. On failure
    // the raw name is returned.
    std::unique_ptr<char, void (*)(void *)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && readable ? readable.get() : name);
}

} // namespace

AppError AppError::httpStatus(qint64 status)
{
    AppError error(Kind::HttpStatus, {});
    error.m_status = status;
    // The constructor built m_what while the status was still 0, so it is rebuilt here; a status
    // of 503 gives "Server error (HTTP 503).".
    error.m_what = error.userMessage().toUtf8();
    return error;
}

AppError AppError::unsupportedClientVersion(std::optional<QString> minClientVersion,
                                            std::optional<QString> maxClientVersion)
{
    AppError error(Kind::UnsupportedClientVersion, {});
    error.m_minClientVersion = std::move(minClientVersion);
    error.m_maxClientVersion = std::move(maxClientVersion);
    error.m_what = error.userMessage().toUtf8();
    return error;
}

AppError AppError::unexpected(Underlying underlying)
{
    AppError error(Kind::Unexpected, {});
    error.m_underlying = std::make_shared<const Underlying>(std::move(underlying));
    // Until m_underlying is set, the message of this kind is empty, and so was the constructor's
    // m_what.
    error.m_what = error.userMessage().toUtf8();
    return error;
}

// The exception is rethrown so that the catch clauses can sort it by type. A null pointer and an
// exception that is neither an AppError nor a std::exception both end at the last return, with the
// type "unknown" and an empty description.
AppError AppError::unexpected(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const AppError &appError) {
        return unexpected(Underlying{QStringLiteral("AppError"), appError.userMessage()});
    } catch (const std::exception &other) {
        // typeid on the reference yields the thrown object's own type, so a std::runtime_error is
        // named as such rather than as std::exception.
        return unexpected(Underlying{demangled(typeid(other).name()), QString::fromUtf8(other.what())});
    } catch (...) {
    }
    return unexpected(Underlying{QStringLiteral("unknown"), QString()});
}

QString AppError::userMessage() const
{
    switch (m_kind) {
    case Kind::Decode:
        return QStringLiteral("Couldn't read data: ") + m_message;
    case Kind::Encode:
        return QStringLiteral("Couldn't prepare data: ") + m_message;
    case Kind::Network:
    case Kind::Pairing:
    case Kind::PermissionDenied:
        return m_message;
    case Kind::HttpStatus:
        return QStringLiteral("Server error (HTTP ") + QString::number(m_status) + QStringLiteral(").");
    case Kind::Storage:
        return QStringLiteral("Storage error: ") + m_message;
    case Kind::Crypto:
        return QStringLiteral("Encryption error: ") + m_message;
    case Kind::UnsupportedClientVersion:
        return QStringLiteral("This version of kestrel9 is no longer supported by the gateway. Please update to continue.");
    case Kind::InvalidConfiguration:
        return QStringLiteral("Invalid configuration: ") + m_message;
    case Kind::Unexpected:
        return m_underlying ? m_underlying->description : QString();
    case Kind::NotFound:
        return QStringLiteral("Not found.");
    case Kind::NotReady:
        return QStringLiteral("Not connected.");
    case Kind::Cancelled:
        return QStringLiteral("Cancelled.");
    }
    Q_UNREACHABLE();
    return {};
}

QString AppError::rendering() const
{
    switch (m_kind) {
    case Kind::Decode: return QStringLiteral("decode(%1)").arg(quoted(m_message));
    case Kind::Encode: return QStringLiteral("encode(%1)").arg(quoted(m_message));
    case Kind::Network: return QStringLiteral("network(%1)").arg(quoted(m_message));
    case Kind::HttpStatus: return QStringLiteral("httpStatus(%1)").arg(m_status);
    case Kind::Storage: return QStringLiteral("storage(%1)").arg(quoted(m_message));
    case Kind::Crypto: return QStringLiteral("crypto(%1)").arg(quoted(m_message));
    case Kind::Pairing: return QStringLiteral("pairing(%1)").arg(quoted(m_message));
    case Kind::UnsupportedClientVersion:
        // Both values go into one arg() call, so a "%2" inside the first is not taken for a
        // placeholder. A minimum of "1.2" without a maximum gives (minClientVersion: "1.2",
        // maxClientVersion: nil).
        return QStringLiteral("unsupportedClientVersion(minClientVersion: %1, maxClientVersion: %2)")
            .arg(optionalRendering(m_minClientVersion), optionalRendering(m_maxClientVersion));
    case Kind::InvalidConfiguration: return QStringLiteral("invalidConfiguration(%1)").arg(quoted(m_message));
    case Kind::PermissionDenied: return QStringLiteral("permissionDenied(%1)").arg(quoted(m_message));
    case Kind::Unexpected:
        return QStringLiteral("unexpected(%1: %2)")
            .arg(m_underlying ? m_underlying->typeName : QString(), quoted(m_underlying ? m_underlying->description : QString()));
    case Kind::NotFound: return QStringLiteral("notFound");
    case Kind::NotReady: return QStringLiteral("notReady");
    case Kind::Cancelled: return QStringLiteral("cancelled");
    }
    Q_UNREACHABLE();
    return {};
}

const char *AppError::what() const noexcept
{
    return m_what.constData();
}

bool AppError::operator==(const AppError &other) const
{
    // Of the underlying error only the description counts, through userMessage(); two unexpected
    // errors that differ only in type name are equal.
    return m_kind == other.m_kind && m_message == other.m_message && m_status == other.m_status
        && m_minClientVersion == other.m_minClientVersion && m_maxClientVersion == other.m_maxClientVersion
        && userMessage() == other.userMessage();
}

QString currentAppVersion()
{
    return BundleInfo::string(BundleInfo::shortVersionKey).value_or(QStringLiteral("0"));
}

QUrl hardCodedUrl(const QString &literal)
{
    // Strict mode rejects a malformed literal that the default tolerant mode would try to repair.
    const QUrl url(literal, QUrl::StrictMode);
    if (!url.isValid() || literal.isEmpty())
        qFatal("hard-coded URL is invalid: %s", qUtf8Printable(literal));
    return url;
}

QByteArray utf8Literal(const QString &literal)
{
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    // encode() returns a lazy object; storing it as a QByteArray runs the conversion, which must
    // happen before hasError() is asked.
    QByteArray bytes = encoder.encode(literal);
    if (encoder.hasError())
        qFatal("string literal is not UTF-8 encodable: %s", qUtf8Printable(literal));
    return bytes;
}
