#pragma once

#include <QUrl>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

// The request block of the support messenger's profile: the vendor's messenger loads its script, API
// calls, images and sockets from the web, so web addresses (http, https, ws, wss) go through, with
// the engine's in-memory ones (data:, blob:, about:). Local files and every other scheme are blocked
// before anything is read.
class SupportMessengerRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    explicit SupportMessengerRequestInterceptor(QObject *parent = nullptr);

    static bool isAllowed(const QUrl &url);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};
