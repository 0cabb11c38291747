/*
 * Holds card documents as UTF-8 bytes, keyed by the host of their address, from offer() until
 * take() or withdraw() removes them.
 */
#include "chat/HtmlCardDocumentScheme.h"

#include <QUuid>

QUrl HtmlCardDocumentScheme::offer(const QString &document)
{
    // Id128 gives 32 lowercase hex digits, so the key still matches after QUrl lowercases the
    // host.
    const QString token = QUuid::createUuid().toString(QUuid::Id128);
    m_documents.insert(token, document.toUtf8());
    QUrl address;
    address.setScheme(QString::fromLatin1(name));
    address.setHost(token);
    address.setPath(QStringLiteral("/"));
    return address;
}

void HtmlCardDocumentScheme::withdraw(const QUrl &address)
{
    m_documents.remove(address.host());
}

std::optional<QByteArray> HtmlCardDocumentScheme::take(const QUrl &address, const QByteArray &method)
{
    const auto found = m_documents.constFind(address.host());
    if (address.scheme() != QLatin1String(name) || found == m_documents.constEnd()
        || address.path() != QLatin1String("/") || address.hasQuery() || method != "GET")
        return std::nullopt;
    QByteArray document = found.value();
    // Only after the copy, since found points into the table.
    m_documents.erase(found);
    return document;
}
