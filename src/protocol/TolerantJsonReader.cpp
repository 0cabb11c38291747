#include "protocol/TolerantJsonReader.h"

#include <QJsonArray>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNumberCharacter(char c)
{
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether `token` is a number by JSON's grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(QByteArrayView token)
{
    qsizetype i = 0;
    const qsizetype n = token.size();
    const auto digits = [&] {
        const qsizetype start = i;
        while (i < n && isDigit(token[i]))
            ++i;
        return i > start;
    };
    if (i < n && token[i] == '-')
        ++i;
    if (i < n && token[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < n && token[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < n && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < n && (token[i] == '+' || token[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == n;
}

// The index just past the string that starts with the quote at `i` (the end of the text when it
// is never closed).
qsizetype skipString(QByteArrayView text, qsizetype i)
{
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return text.size();
}

qsizetype skipBlanks(QByteArrayView text, qsizetype i)
{
    while (i < text.size() && isBlank(text[i]))
        ++i;
    return i;
}

// The index just past the value that starts at `i`. Containers are skipped by counting brackets,
// not by descending, so no nesting depth costs stack.
qsizetype skipValue(QByteArrayView text, qsizetype i)
{
    if (i >= text.size())
        return i;
    if (text[i] == '"')
        return skipString(text, i);
    if (text[i] != '{' && text[i] != '[') {
        while (i < text.size() && !isBlank(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']')
            ++i;
        return i;
    }
    qsizetype depth = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            i = skipString(text, i);
            continue;
        }
        if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && --depth == 0)
            return i + 1;
        ++i;
    }
    return i;
}

// The text of a complete JSON string token (quotes included), escapes resolved.
std::optional<QString> decodeString(QByteArrayView token)
{
    if (token.size() < 2 || token.back() != '"')
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + token.toByteArray() + "]", &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return wrapped.array().at(0).toString();
}

} // namespace

TolerantJsonReader::Result TolerantJsonReader::read(const QByteArray &utf8)
{
    Result result;
    result.document = QJsonDocument::fromJson(utf8, &result.error);
    if (result.error.error != QJsonParseError::IllegalNumber)
        return result;
    // Only now is the text scanned a second time: frames without such numbers pay nothing.
    const QByteArray tolerated = nullOutUnrepresentableNumbers(utf8, result.numbersReadAsNull);
    if (result.numbersReadAsNull > 0)
        result.document = QJsonDocument::fromJson(tolerated, &result.error);
    return result;
}

QByteArray TolerantJsonReader::nullOutUnrepresentableNumbers(const QByteArray &utf8, qsizetype &replaced)
{
    replaced = 0;
    QByteArray out = utf8;
    const QByteArrayView text(utf8);
    qsizetype i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            i = skipString(text, i);
            continue;
        }
        if (c != '-' && !isDigit(c)) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && isNumberCharacter(text[end]))
            ++end;
        const QByteArrayView token = text.sliced(i, end - i);
        // "null" needs four bytes; every number too large or too small for a double has more.
        if (token.size() > 4 && isJsonNumber(token)) {
            bool representable = false;
            QByteArray::fromRawData(token.data(), token.size()).toDouble(&representable);
            if (!representable) {
                out.replace(i, token.size(), QByteArray("null").leftJustified(token.size(), ' '));
                ++replaced;
            }
        }
        i = end;
    }
    return out;
}

std::optional<QString> TolerantJsonReader::topLevelString(const QByteArray &utf8, QLatin1String key)
{
    const QByteArrayView text(utf8);
    qsizetype i = skipBlanks(text, 0);
    if (i >= text.size() || text[i] != '{')
        return std::nullopt;
    // An escaped key ("\u0074") is at most six bytes per character.
    const qsizetype longestKeyToken = 6 * key.size() + 2;
    for (++i;;) {
        i = skipBlanks(text, i);
        if (i >= text.size() || text[i] != '"')
            return std::nullopt;
        const qsizetype keyStart = i;
        i = skipString(text, i);
        const QByteArrayView keyToken = text.sliced(keyStart, i - keyStart);
        i = skipBlanks(text, i);
        if (i >= text.size() || text[i] != ':')
            return std::nullopt;
        i = skipBlanks(text, i + 1);
        const qsizetype valueStart = i;
        i = skipValue(text, i);
        if (keyToken.size() <= longestKeyToken && decodeString(keyToken) == key) {
            if (valueStart < text.size() && text[valueStart] == '"')
                return decodeString(text.sliced(valueStart, i - valueStart));
        }
        i = skipBlanks(text, i);
        if (i >= text.size() || text[i] != ',')
            return std::nullopt;
        ++i;
    }
}
