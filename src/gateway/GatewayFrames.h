#pragma once

#include "gateway/GatewayIncomingFrame.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The client's identity as it presents itself in "auth".
struct GatewayIdentity {
    QString accessToken;
    QString appId;
    QString clientVersion;
    QString platform;
    QString releaseChannel;

    // This build's identity for `accessToken`: bundle identifier (or the built-in fallback),
    // short version, platform "macos" (the gateway routes on it) and release channel ("dev" when missing).
    static GatewayIdentity forAccessToken(const QString &accessToken);
};

// Builds the frames the client sends (compact JSON objects, UTF-8) and reads the ones it receives.
class GatewayFrames
{
public:
    static QByteArray auth(const GatewayIdentity &identity);
    static QByteArray request(const QString &id, const QString &method, const QString &path,
                              const std::optional<QJsonObject> &body);
    static QByteArray syncStart(const QJsonObject &body, const std::optional<QString> &pos,
                                const std::optional<QString> &toDevicePos);
    static QByteArray syncAck(const QString &pos, const std::optional<QString> &toDevicePos);
    static QByteArray uiState(bool foreground);

    // A text message's content, as UTF-8. Numbers beyond a double read as null (TolerantJsonReader);
    // anything that is still not an object with a string "t" is Unreadable.
    static GatewayIncoming::Message readMessage(const QByteArray &utf8);
    // A binary message's content: UTF-8 text read like a text message; other bytes are Unreadable.
    static GatewayIncoming::Message readBinaryMessage(const QByteArray &bytes);

    // The same readings without the reason: none for an unreadable message.
    static std::optional<GatewayIncoming::Frame> readText(const QString &text);
    static std::optional<GatewayIncoming::Frame> readBinary(const QByteArray &bytes);
    static std::optional<GatewayIncoming::Frame> readJson(const QByteArray &utf8);

    // The "t" of a frame, for trace lines.
    static QString typeName(const GatewayIncoming::Frame &frame);

private:
    // The frame of type `type` that the object `frame` describes.
    static GatewayIncoming::Frame frameOfType(const QString &type, const QJsonObject &frame);
};
