/*
 * Maps a text's character count to a fixed label through adjoining closed ranges: 20 gives "1_20",
 * 21 gives "21_80".
 */
#include "telemetry/TextLengthBucket.h"

#include "core/Text.h"

QString textLengthBucket(const QString &text)
{
    const qsizetype count = Text::characterCount(text);
    if (count >= 1 && count <= 20)
        return QStringLiteral("1_20");
    if (count >= 21 && count <= 80)
        return QStringLiteral("21_80");
    if (count >= 81 && count <= 300)
        return QStringLiteral("81_300");
    return QStringLiteral("301_plus");
}
