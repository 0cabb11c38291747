#pragma once

#include <QString>

#include <optional>

// `text` as one percent-encoded segment of a URL path (Matrix room ids, event types, transaction
// ids, media ids, pairing codes): everything but the unreserved characters (letters, digits and
// "-._~") is escaped, so "/", "?", "#" and "%" stay inside the segment. None when the text cannot
// stay one segment: "." and "..", which percent-encoding leaves as they are and a server resolves
// to another path, and text without a UTF-8 form.
std::optional<QString> encodedPathSegment(const QString &text);

// The same, for a segment that must be one: throws AppError::encode when it cannot.
QString pathSegment(const QString &text);
