#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Small text rules shared by every layer that handles outside bytes or cuts text for a log line.
namespace Text {

// The bytes as text, or none when they are not valid UTF-8 (nothing is replaced silently).
std::optional<QString> fromStrictUtf8(const QByteArray &bytes);

// How many user-perceived characters (grapheme clusters) `text` holds: "é" written as e plus a
// combining accent, or a family emoji joined by zero-width joiners, counts once.
qsizetype characterCount(const QString &text);

// The first `count` user-perceived characters of `text`, so a cut never splits one in half.
QString firstCharacters(const QString &text, int count);

// How much of an error text that came from a server a person is shown.
constexpr int shownServerErrorLength = 300;
// `text` cut to shownServerErrorLength characters: a server can send any amount, a dialog cannot show it.
QString shownServerError(const QString &text);

} // namespace Text
