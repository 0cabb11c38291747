#pragma once

#include <QWebEngineUrlSchemeHandler>

class HtmlCardProfileSource;

// Serves the card document scheme (HtmlCardDocumentScheme) on the card profile: each request gets
// the document the application hands out for its address, or fails.
class HtmlCardDocumentSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT

public:
    HtmlCardDocumentSchemeHandler(HtmlCardProfileSource &source, QObject *parent);

    // Makes the scheme known to the engine; must run before the engine starts. Runs as this module
    // is loaded, which comes before any view or profile of it exists.
    static void registerScheme();

    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    HtmlCardProfileSource &m_source;
};
