#pragma once

#include <QString>
#include <QUrl>

// Which addresses may receive data that must not travel in the clear (tokens, analytics, crash reports):
// https anywhere, plain http only to this machine.
class EndpointPolicy
{
public:
    // "localhost" or a loopback address (127.0.0.0/8, ::1).
    static bool isLoopbackHost(const QString &host);

    // https with a host, or http to a loopback host.
    static bool isPrivateEnough(const QUrl &url);

    EndpointPolicy() = delete;
};
