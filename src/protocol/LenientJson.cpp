/*
 * Turns loosely typed JSON values into optionals by testing the type before converting, so that
 * Qt's own defaults (0, empty text, empty object) are never mistaken for data. The overloads that
 * take a key look the value up and pass it to the overload for a single value; a missing key
 * yields an undefined value, which fails the same type test. Integers take one of two paths, one
 * for JSON numbers and one for digit strings.
 */
#include "protocol/LenientJson.h"

#include <QCborValue>

#include <cmath>
#include <limits>

std::optional<qint64> LenientJson::jsonInteger(const QJsonValue &value)
{
    if (value.isDouble())
        return integerFromNumber(value);
    if (value.isString())
        return integerFromDigits(value.toString());
    return std::nullopt;
}

std::optional<qint64> LenientJson::integerFromNumber(const QJsonValue &value)
{
    // The JSON reader keeps every whole number that fits in 64 bits as an exact integer; going
    // through double would turn 9007199254740993 into …992.
    const QCborValue exact = QCborValue::fromJsonValue(value);
    if (exact.isInteger())
        return exact.toInteger();
    const double number = std::trunc(value.toDouble());
    // [-2^63, 2^63): outside it the cast would be undefined, so such a number is unusable.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(number) || number < -limit || number >= limit)
        return std::nullopt;
    return static_cast<qint64>(number);
}

std::optional<qint64> LenientJson::integerFromDigits(const QString &text)
{
    qsizetype index = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        index = 1;
    }
    // Empty text or a lone sign has no digits and must not read as 0.
    if (index == text.size())
        return std::nullopt;
    // Accumulate toward the sign so that the most negative value fits too.
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    qint64 result = 0;
    for (; index < text.size(); ++index) {
        const char16_t c = text.at(index).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        if (negative) {
            // The bound is tested before multiplying, since signed overflow is undefined. With
            // result -922337203685477580, digit 8 gives the bound -922337203685477580 and passes,
            // reaching exactly the minimum; digit 9 gives -922337203685477579 and is refused.
            if (result < (min + digit) / 10)
                return std::nullopt;
            result = result * 10 - digit;
        } else {
            // The mirror case: after 922337203685477580 a 7 still fits and an 8 is refused.
            if (result > (max - digit) / 10)
                return std::nullopt;
            result = result * 10 + digit;
        }
    }
    return result;
}

std::optional<QString> LenientJson::string(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QString> LenientJson::string(const QJsonObject &object, QLatin1String key)
{
    return string(object.value(key));
}

std::optional<QJsonObject> LenientJson::object(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

std::optional<QJsonObject> LenientJson::object(const QJsonObject &object, QLatin1String key)
{
    // Qualified because the parameter `object` hides the function of that name.
    return LenientJson::object(object.value(key));
}

std::optional<QList<QJsonObject>> LenientJson::listOfObjects(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    // An empty array passes the loop untouched and gives a present, empty list, which callers can
    // tell from none.
    const QJsonArray array = value.toArray();
    QList<QJsonObject> objects;
    objects.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return std::nullopt;
        objects.append(element.toObject());
    }
    return objects;
}

std::optional<QStringList> LenientJson::arrayOfStrings(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QStringList strings;
    strings.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isString())
            return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}
