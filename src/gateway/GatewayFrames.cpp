/*
 * Translates between the gateway's JSON messages and typed values, in both directions and without
 * keeping state between calls. The outgoing builders each fill an object tagged by "t" and encode
 * it as compact UTF-8. Incoming bytes go through `readMessage`, which checks them step by step and
 * yields either a frame or an Unreadable with its cause; `frameOfType` then picks the frame type
 * from the tag. Once the tag is known, a missing or mistyped field falls back to a default or to
 * none instead of rejecting the message.
 */
#include "gateway/GatewayFrames.h"

#include "core/AppError.h"
#include "core/Text.h"
#include "core/BundleInfo.h"
#include "core/WireConstants.h"
#include "protocol/TolerantJsonReader.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QString> optionalString(const QJsonObject &object, QLatin1String key)
{
    // A missing key reads as an undefined value, so absent, null and mistyped fields all give
    // none. An empty string is still a value and is returned.
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QString stringOr(const QJsonObject &object, QLatin1String key, const QString &fallback)
{
    return optionalString(object, key).value_or(fallback);
}

// A JSON number that is a whole number, as the protocol reads integers; none otherwise.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The bound is 2^53, up to which a double represents each whole number exactly. Testing before
    // the cast matters, since casting NaN or an out-of-range double to an integer is undefined. So
    // 200.0 gives 200, while 200.5 gives none.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.007199254740992e15)
        return std::nullopt;
    return static_cast<qint64>(number);
}

QByteArray responseBody(const QJsonObject &frame)
{
    const auto it = frame.constFind(QLatin1String("body"));
    // An absent body becomes an empty JSON object, so a reader that expects an object can still
    // parse it.
    if (it == frame.constEnd())
        return QByteArrayLiteral("{}");
    if (it->isObject())
        return QJsonDocument(it->toObject()).toJson(QJsonDocument::Compact);
    if (it->isArray())
        return QJsonDocument(it->toArray()).toJson(QJsonDocument::Compact);
    // A body that is present but is a string, number, boolean or null gives no bytes, unlike an
    // absent one.
    return {};
}

std::optional<GatewayIncoming::Frame> frameOnly(const GatewayIncoming::Message &message)
{
    // `get_if` gives null when the message holds an Unreadable; its cause is lost here, so callers
    // who want to log it need the Message itself.
    if (const auto *frame = std::get_if<GatewayIncoming::Frame>(&message))
        return *frame;
    return std::nullopt;
}

} // namespace

// Looks the bundle values up anew at each call. A bundle without an identifier or release channel
// still yields a complete identity, with the fallback identifier and "dev".
GatewayIdentity GatewayIdentity::forAccessToken(const QString &accessToken)
{
    return GatewayIdentity{
        accessToken,
        BundleInfo::string(BundleInfo::identifierKey).value_or(fallbackBundleIdentifier),
        currentAppVersion(),
        clientPlatform,
        BundleInfo::string(BundleInfo::releaseChannelKey).value_or(QStringLiteral("dev")),
    };
}

QByteArray GatewayFrames::auth(const GatewayIdentity &identity)
{
    return compact({
        {QStringLiteral("t"), QStringLiteral("auth")},
        {QStringLiteral("access_token"), identity.accessToken},
        {QStringLiteral("app_id"), identity.appId},
        {QStringLiteral("client_version"), identity.clientVersion},
        {QStringLiteral("platform"), identity.platform},
        {QStringLiteral("release_channel"), identity.releaseChannel},
    });
}

QByteArray GatewayFrames::request(const QString &id, const QString &method, const QString &path,
                                  const std::optional<QJsonObject> &body)
{
    // QJsonObject keeps its keys sorted, so the encoded order is not the order written here. A GET
    // of "/x" as "r1" without a body becomes {"id":"r1","method":"GET","path":"/x","t":"req"}.
    QJsonObject frame{
        {QStringLiteral("t"), QStringLiteral("req")},
        {QStringLiteral("id"), id},
        {QStringLiteral("method"), method},
        {QStringLiteral("path"), path},
    };
    // No body leaves the key out, whereas an empty object is sent as "body":{}.
    if (body)
        frame.insert(QStringLiteral("body"), *body);
    return compact(frame);
}

QByteArray GatewayFrames::syncStart(const QJsonObject &body, const std::optional<QString> &pos,
                                    const std::optional<QString> &toDevicePos)
{
    // The positions sit beside "body" at the top level, so a "pos" inside the caller's body
    // neither clashes with them nor is replaced.
    QJsonObject frame{{QStringLiteral("t"), QStringLiteral("sync_start")}, {QStringLiteral("body"), body}};
    if (pos)
        frame.insert(QStringLiteral("pos"), *pos);
    if (toDevicePos)
        frame.insert(QStringLiteral("to_device_pos"), *toDevicePos);
    return compact(frame);
}

QByteArray GatewayFrames::syncAck(const QString &pos, const std::optional<QString> &toDevicePos)
{
    // "pos" is required in an ack, while the device position is left out when there is none.
    QJsonObject frame{{QStringLiteral("t"), QStringLiteral("sync_ack")}, {QStringLiteral("pos"), pos}};
    if (toDevicePos)
        frame.insert(QStringLiteral("to_device_pos"), *toDevicePos);
    return compact(frame);
}

QByteArray GatewayFrames::uiState(bool foreground)
{
    return compact({{QStringLiteral("t"), QStringLiteral("ui_state")}, {QStringLiteral("foreground"), foreground}});
}

GatewayIncoming::Message GatewayFrames::readMessage(const QByteArray &utf8)
{
    using GatewayIncoming::Unreadable;
    const TolerantJsonReader::Result read = TolerantJsonReader::read(utf8);
    if (read.error.error != QJsonParseError::NoError) {
        // There is no parsed document to ask for the tag, so it is sought in the raw bytes,
        // letting the caller name the type of the message it drops.
        return Unreadable{TolerantJsonReader::topLevelString(utf8, QLatin1String("t")),
                          QStringLiteral("%1 at offset %2").arg(read.error.errorString()).arg(read.error.offset)};
    }
    if (!read.document.isObject())
        return Unreadable{std::nullopt, QStringLiteral("not a JSON object")};
    const QJsonObject frame = read.document.object();
    // Only a tag that is absent or not a string is refused. An unfamiliar one, even an empty one,
    // goes on and ends as Unhandled.
    const auto type = optionalString(frame, QLatin1String("t"));
    if (!type)
        return Unreadable{std::nullopt, QStringLiteral("no string \"t\"")};
    return frameOfType(*type, frame);
}

GatewayIncoming::Message GatewayFrames::readBinaryMessage(const QByteArray &bytes)
{
    // The strict decoding serves only as a test, and its text is discarded. It runs before parsing
    // so that bad encoding is reported as such and not as a JSON error.
    if (!Text::fromStrictUtf8(bytes))
        return GatewayIncoming::Unreadable{TolerantJsonReader::topLevelString(bytes, QLatin1String("t")),
                                           QStringLiteral("not UTF-8")};
    return readMessage(bytes);
}

std::optional<GatewayIncoming::Frame> GatewayFrames::readText(const QString &text)
{
    // Takes the same path as `readJson`, without the strict UTF-8 test, because the bytes are
    // encoded here from a QString.
    return readJson(text.toUtf8());
}

std::optional<GatewayIncoming::Frame> GatewayFrames::readBinary(const QByteArray &bytes)
{
    return frameOnly(readBinaryMessage(bytes));
}

std::optional<GatewayIncoming::Frame> GatewayFrames::readJson(const QByteArray &utf8)
{
    return frameOnly(readMessage(utf8));
}

GatewayIncoming::Frame GatewayFrames::frameOfType(const QString &type, const QJsonObject &frame)
{
    using namespace GatewayIncoming;
    // Missing ids do not fail the authentication frame; they arrive as empty strings.
    if (type == QLatin1String("auth_ok"))
        return AuthOk{stringOr(frame, QLatin1String("user_id"), {}), stringOr(frame, QLatin1String("device_id"), {})};
    if (type == QLatin1String("auth_error")) {
        AuthError result{stringOr(frame, QLatin1String("reason"), QStringLiteral("unknown")), {}, {}};
        // The version bounds are read for this reason alone; with any other reason they stay empty
        // even if the frame carries them. Either bound may be missing on its own.
        if (result.isUnsupportedClientVersion()) {
            result.minClientVersion = optionalString(frame, QLatin1String("min_client_version"));
            result.maxClientVersion = optionalString(frame, QLatin1String("max_client_version"));
        }
        return result;
    }
    if (type == QLatin1String("reauth"))
        return Reauth{};
    // A status that is missing, fractional or quoted becomes 0, so "status":"200" reads as 0 and
    // not 200. The id stays optional, since a response without one still counts as a frame.
    if (type == QLatin1String("resp"))
        return Response{optionalString(frame, QLatin1String("id")),
                        wholeNumber(frame.value(QLatin1String("status"))).value_or(0), responseBody(frame)};
    if (type == QLatin1String("error"))
        return Error{optionalString(frame, QLatin1String("reason"))};
    // The whole frame travels along with the extracted positions, so the receiver can read the
    // remaining sync data from it.
    if (type == QLatin1String("sync"))
        return Sync{optionalString(frame, QLatin1String("pos")), optionalString(frame, QLatin1String("to_device_pos")), frame};
    if (type == QLatin1String("sync_reset")) {
        SyncReset reset{stringOr(frame, QLatin1String("reason"), QStringLiteral("unknown")), {}};
        // `toArray` gives an empty array for anything that is not one, so the loop is then
        // skipped. Entries that are not strings are passed over: ["pos", 5] leaves just "pos".
        for (const QJsonValue &cursor : frame.value(QLatin1String("cursors")).toArray()) {
            if (cursor.isString())
                reset.cursors.append(cursor.toString());
        }
        return reset;
    }
    if (type == QLatin1String("ui_ping"))
        return UiPing{};
    // An unknown type is kept by name and is not an error, so a newer gateway can send frames this
    // client does not know.
    return Unhandled{type};
}

QString GatewayFrames::typeName(const GatewayIncoming::Frame &frame)
{
    using namespace GatewayIncoming;
    // One overload per frame type and no catch-all: a type added to the variant without a matching
    // overload stops the build at `std::visit`. The names must match the tags compared in
    // `frameOfType`.
    struct Names {
        QString operator()(const AuthOk &) const { return QStringLiteral("auth_ok"); }
        QString operator()(const AuthError &) const { return QStringLiteral("auth_error"); }
        QString operator()(const Reauth &) const { return QStringLiteral("reauth"); }
        QString operator()(const Response &) const { return QStringLiteral("resp"); }
        QString operator()(const Error &) const { return QStringLiteral("error"); }
        QString operator()(const Sync &) const { return QStringLiteral("sync"); }
        QString operator()(const SyncReset &) const { return QStringLiteral("sync_reset"); }
        QString operator()(const UiPing &) const { return QStringLiteral("ui_ping"); }
        QString operator()(const Unhandled &unhandled) const { return unhandled.type; }
    };
    return std::visit(Names{}, frame);
}
