#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Reads JSON that arrives from the gateway forgivingly: a value of the wrong JSON type counts
// as missing, so one malformed field never costs its neighbours.
class LenientJson
{
public:
    // A JSON integer unchanged; any other number cut toward zero; a string of ASCII digits with an
    // optional leading "+" or "-" and nothing else, as that number. Missing for everything else,
    // and for a number or digit string beyond the signed 64-bit range.
    static std::optional<qint64> jsonInteger(const QJsonValue &value);

    static std::optional<QString> string(const QJsonValue &value);
    static std::optional<QString> string(const QJsonObject &object, QLatin1String key);
    static std::optional<QJsonObject> object(const QJsonValue &value);
    static std::optional<QJsonObject> object(const QJsonObject &object, QLatin1String key);
    // An array all of whose elements are objects; one element of another kind spoils the whole array.
    static std::optional<QList<QJsonObject>> listOfObjects(const QJsonValue &value);
    // An array all of whose elements are strings, same rule.
    static std::optional<QStringList> arrayOfStrings(const QJsonValue &value);

private:
    static std::optional<qint64> integerFromNumber(const QJsonValue &value);
    static std::optional<qint64> integerFromDigits(const QString &text);
};
