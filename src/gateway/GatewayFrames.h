#pragma once

#include "gateway/GatewayIncomingFrame.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// What the client says about itself in every "auth" frame, beside its access token.
struct GatewayIdentity {
    QString appId;
    QString clientVersion;
    QString platform;
    QString releaseChannel;

    // This build's identity: bundle identifier (or the built-in fallback), short version,
    // platform "macos" (the gateway routes on it) and release channel ("dev" when missing).
    static GatewayIdentity current();
};

// Builds the frames the client sends (compact JSON objects, UTF-8) and reads the ones it receives.
class GatewayFrames
{
public:
    static QByteArray auth(const QString &accessToken, const GatewayIdentity &identity);
    static QByteArray request(const QString &id, const QString &method, const QString &path,
                              const std::optional<QJsonObject> &body);
    static QByteArray syncStart(const QJsonObject &body, const std::optional<QString> &pos,
                                const std::optional<QString> &toDevicePos);
    static QByteArray syncAck(const QString &pos, const std::optional<QString> &toDevicePos);
    static QByteArray uiState(bool foreground);

    // A text message's content.
    static std::optional<GatewayIncoming::Frame> readText(const QString &text);
    // A binary message's content: UTF-8 text, or nothing at all when the bytes are not UTF-8.
    static std::optional<GatewayIncoming::Frame> readBinary(const QByteArray &bytes);
    // Parsed JSON bytes; none for anything that is not an object with a string "t".
    static std::optional<GatewayIncoming::Frame> readJson(const QByteArray &utf8);

    // The "t" of a frame, for trace lines.
    static QString typeName(const GatewayIncoming::Frame &frame);
};
