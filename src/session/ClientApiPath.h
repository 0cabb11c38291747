#pragma once

#include <QString>
#include <QStringView>

// The paths of the Matrix client-server calls the session sends through the gateway.
//
// A path is put together from its fixed words and its ids, and each id is encoded once, as one
// path segment: a "/", "?", "=" or "&" inside an id (a user id may hold a "/", an event id of
// older rooms too) stays inside its segment and can never change the path or add a query. The
// result is never encoded again, so nothing is escaped twice ("%2F" never turns into "%252F").
// Ids of ordinary characters come out exactly as encodeClientApiPath would write them.
class ClientApiPath
{
public:
    // "/_matrix/client/v3", with nothing after it yet.
    ClientApiPath();

    // Appends fixed words ("rooms", "receipt/m.read.private"): kept as they are apart from
    // characters outside encodeClientApiPath's set.
    ClientApiPath &words(QStringView words);
    // Appends `id` as one encoded segment. Throws AppError::encode when it cannot be one ("."
    // and "..", which a server would resolve to another path, or text without a UTF-8 form).
    ClientApiPath &id(const QString &id);

    const QString &path() const { return m_path; }

    // The encoding of a whole path written with raw ids: split at every "/" (empty pieces kept),
    // each piece with everything but ASCII letters, digits and "-._~?=&" percent-encoded byte by
    // byte in upper-case hex, a piece that cannot be encoded left as it is, and joined with "/"
    // again. A "/" inside an id is taken for a separator here; build paths holding ids with the
    // members above.
    static QString encodeClientApiPath(const QString &path);

private:
    QString m_path;
};
