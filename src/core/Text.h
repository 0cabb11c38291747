#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Small text rules shared by every layer that handles outside bytes or cuts text for a log line.
namespace Text {

// The bytes as text, or none when they are not valid UTF-8 (nothing is replaced silently).
std::optional<QString> fromStrictUtf8(const QByteArray &bytes);

// The first `count` user-perceived characters of `text`, so a cut never splits one in half.
QString firstCharacters(const QString &text, int count);

} // namespace Text
