#include "chat/HtmlCardDocumentScheme.h"

#include <QBuffer>
#include <QUuid>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

HtmlCardDocumentScheme::HtmlCardDocumentScheme(QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
{ }

void HtmlCardDocumentScheme::registerScheme()
{
    // Host syntax gives every card address an origin of its own, so cards share nothing; no flag
    // makes the scheme secure, local or reachable by cross-origin requests.
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl HtmlCardDocumentScheme::offer(const QString &document)
{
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

void HtmlCardDocumentScheme::requestStarted(QWebEngineUrlRequestJob *job)
{
    const QUrl url = job->requestUrl();
    const auto found = m_documents.constFind(url.host());
    if (found == m_documents.constEnd() || url.path() != QLatin1String("/") || url.hasQuery()
        || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto *body = new QBuffer(job);
    body->setData(found.value());
    m_documents.erase(found);
    job->reply(QByteArrayLiteral("text/html;charset=utf-8"), body);
}
