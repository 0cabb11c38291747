#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

// Serves the documents of cards too large for the engine's HTML-string load (2 MiB as a data:
// address) on the card profile. Each document is handed out once, under an address holding a
// random token that only the card's own view is given; anything else asked of the scheme fails.
class HtmlCardDocumentScheme : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT

public:
    static constexpr const char *name = "kestrel9-card";

    explicit HtmlCardDocumentScheme(QObject *parent = nullptr);

    // Makes the scheme known to the engine; must run before the engine starts.
    static void registerScheme();

    // Keeps `document` until its address is first asked for; returns that address.
    QUrl offer(const QString &document);
    // Drops a document its view never asked for.
    void withdraw(const QUrl &address);

    qsizetype pendingCount() const { return m_documents.size(); }

    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    QHash<QString, QByteArray> m_documents;
};
