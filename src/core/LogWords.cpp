/*
 * Spells flags and optional text for log lines; text that is present but empty stays empty.
 */
#include "core/LogWords.h"

QString word(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString orNil(const std::optional<QString> &value)
{
    return value.value_or(QStringLiteral("nil"));
}
