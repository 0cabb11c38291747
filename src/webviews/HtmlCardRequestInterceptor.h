#pragma once

#include <QUrl>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

// The network block of the card profile: every request a card's page makes passes here before it
// is started, and only addresses that stay inside the engine go through: data:, blob: and about:,
// and the document scheme of large cards as the card's own page. Everything else (http, https, ws,
// wss, file, ftp, the engine's own pages) is blocked before any connection is tried.
class HtmlCardRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    explicit HtmlCardRequestInterceptor(QObject *parent = nullptr);

    static bool isAllowed(const QUrl &url, QWebEngineUrlRequestInfo::ResourceType type);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};
