/*
 * Encodes text as UTF-8 and then percent-encodes the bytes; pathSegment() turns a refusal into an
 * exception.
 */
#include "core/PathSegment.h"

#include "core/AppError.h"

#include <QStringEncoder>

std::optional<QString> encodedPathSegment(const QString &text)
{
    if (text == u"." || text == u"..")
        return std::nullopt;
    // Stateless makes a high surrogate at the very end an error instead of holding it back for a
    // next call.
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder(text);
    if (encoder.hasError())
        return std::nullopt;
    // QByteArray leaves exactly the unreserved characters as they are.
    return QString::fromLatin1(bytes.toPercentEncoding());
}

QString pathSegment(const QString &text)
{
    if (std::optional<QString> encoded = encodedPathSegment(text))
        return *std::move(encoded);
    throw AppError::encode(QStringLiteral("not a URL path segment"));
}
