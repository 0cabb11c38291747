#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>

#include <optional>

// The documents of cards too large for the engine's HTML-string load (2 MiB as a data: address),
// served on the card profile under the scheme below. Each document is handed out once, under an
// address holding a random token that only the card's own view is given; anything else asked of
// the scheme fails. The web views module serves what take() returns and registers the scheme
// before the engine starts.
class HtmlCardDocumentScheme
{
public:
    static constexpr const char *name = "kestrel9-card";

    // Keeps `document` until its address is first asked for; returns that address.
    QUrl offer(const QString &document);
    // Drops a document its view never asked for.
    void withdraw(const QUrl &address);
    // The document at `address`, handed out and forgotten; none unless it is a GET of a document
    // still kept, at its path "/" without a query.
    std::optional<QByteArray> take(const QUrl &address, const QByteArray &method);

    qsizetype pendingCount() const { return m_documents.size(); }

private:
    QHash<QString, QByteArray> m_documents;
};
