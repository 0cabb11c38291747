/*
 * Builds a request path in one growing string: the constructor lays down the fixed prefix, and
 * each later call adds a slash and its encoded text, returning the object so that calls chain.
 */
#include "session/ClientApiPath.h"

#include "core/PathSegment.h"

#include <QStringEncoder>
#include <QStringList>

namespace {

// The characters besides letters and digits that a piece of a path keeps unencoded ("-._~" are
// kept by QByteArray::toPercentEncoding already).
const QByteArray keptInPieces = QByteArrayLiteral("?=&");

std::optional<QString> encodedPiece(QStringView piece)
{
    // The conversion runs when its result becomes a QByteArray, so hasError() means something only
    // after that line.
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder(piece);
    if (encoder.hasError())
        return std::nullopt;
    return QString::fromLatin1(bytes.toPercentEncoding(keptInPieces));
}

} // namespace

ClientApiPath::ClientApiPath()
    : m_path(QStringLiteral("/_matrix/client/v3"))
{ }

ClientApiPath &ClientApiPath::words(QStringView words)
{
    // A slash within the words stays a separator: "receipt/m.read.private" adds two segments.
    m_path += QLatin1Char('/') + encodeClientApiPath(words.toString());
    return *this;
}

ClientApiPath &ClientApiPath::id(const QString &id)
{
    m_path += QLatin1Char('/') + pathSegment(id);
    return *this;
}

QString ClientApiPath::encodeClientApiPath(const QString &path)
{
    QStringList pieces;
    for (QStringView piece : QStringView(path).split(QLatin1Char('/')))
        pieces.append(encodedPiece(piece).value_or(piece.toString()));
    return pieces.join(QLatin1Char('/'));
}
