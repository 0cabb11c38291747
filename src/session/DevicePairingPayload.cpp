/*
 * Turns the JSON content of a control-room message into a pairing answer, or into nothing when the
 * message is about something else. parse picks the kind from the message type and, for command
 * results, from the command name; then it reads each field through a helper that yields no value
 * for unusable input. DevicePairing decides afterwards whether the answer belongs to its attempt.
 */
#include "session/DevicePairingPayload.h"

#include "core/Text.h"

#include <QRegularExpression>

namespace {

constexpr int longestPairId = 64;
constexpr int longestState = 32;
constexpr int longestError = 255;

// A code is shown to the user to type on the other device: anything but six digits is no code.
std::optional<QString> pairingCode(const QJsonValue &value)
{
    // Anchored at the very end: "$" alone would also take six digits followed by a line break.
    static const QRegularExpression sixDigits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6}")));
    if (!value.isString() || !sixDigits.match(value.toString()).hasMatch())
        return std::nullopt;
    return value.toString();
}

} // namespace

std::optional<QString> DevicePairingPayload::clippedString(const QJsonValue &value, int maxLength)
{
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return Text::firstCharacters(value.toString(), maxLength);
}

std::optional<DevicePairingPayload> DevicePairingPayload::parse(const QJsonObject &content)
{
    const QJsonValue msgtype = content.value(QStringLiteral("msgtype"));
    if (!msgtype.isString())
        return std::nullopt;

    DevicePairingPayload payload;
    if (msgtype.toString() == QLatin1String("kestrel9.pair_status")) {
        payload.kind = Kind::Status;
        payload.state = clippedString(content.value(QStringLiteral("state")), longestState);
    } else if (msgtype.toString() == QLatin1String("kestrel9.command_result")) {
        const QJsonValue command = content.value(QStringLiteral("command"));
        if (command == QJsonValue(QStringLiteral("device.pair_start")))
            payload.kind = Kind::StartResult;
        else if (command == QJsonValue(QStringLiteral("device.pair_cancel")))
            payload.kind = Kind::CancelResult;
        else
            return std::nullopt;
        // A bad code does not reject the message: "12345" leaves the code absent, and
        // DevicePairing then fails the start for the missing code.
        payload.code = pairingCode(content.value(QStringLiteral("code")));
    } else {
        return std::nullopt;
    }
    // Ids are cut alike in each answer, so one of 70 characters still matches itself later by its
    // first 64.
    payload.pairId = clippedString(content.value(QStringLiteral("pair_id")), longestPairId);
    payload.error = clippedString(content.value(QStringLiteral("error")), longestError);
    return payload;
}
