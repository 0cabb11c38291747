#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLatin1String>
#include <QString>

#include <optional>

// Reads JSON text that arrives from the gateway. QJsonDocument refuses a whole text for one
// number it cannot hold in a double ("1e400", "1e-400"): one such number in one event from any
// room member would cost the whole sync frame, and a frame that is never acknowledged comes back
// again and again. Here such a number reads as null instead, and the rest of the text is kept.
class TolerantJsonReader
{
public:
    struct Result {
        QJsonDocument document; // null when the text could not be read
        QJsonParseError error{}; // NoError when it could; the offset counts bytes of the text as given
        qsizetype numbersReadAsNull = 0;
    };

    static Result read(const QByteArray &utf8);

    // The string value of `key` in the top-level object, found by scanning instead of parsing,
    // so it also works on text that does not parse (nested too deeply, cut short, a bad value
    // further on). None when the text is not an object or no such string member comes before
    // the text breaks off. Never recurses, whatever the nesting.
    static std::optional<QString> topLevelString(const QByteArray &utf8, QLatin1String key);

private:
    // `utf8` with every number that is valid JSON but beyond a double replaced by "null" and
    // blanks up to the number's length, so parse offsets still point into the original text.
    static QByteArray nullOutUnrepresentableNumbers(const QByteArray &utf8, qsizetype &replaced);
};
