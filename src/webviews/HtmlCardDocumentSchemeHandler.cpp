#include "webviews/HtmlCardDocumentSchemeHandler.h"

#include "chat/HtmlCardDocumentScheme.h"
#include "chat/HtmlCardProfileSource.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

HtmlCardDocumentSchemeHandler::HtmlCardDocumentSchemeHandler(HtmlCardProfileSource &source, QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
    , m_source(source)
{ }

void HtmlCardDocumentSchemeHandler::registerScheme()
{
    // Host syntax gives every card address an origin of its own, so cards share nothing; no flag
    // makes the scheme secure, local or reachable by cross-origin requests.
    QWebEngineUrlScheme scheme(HtmlCardDocumentScheme::name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    QWebEngineUrlScheme::registerScheme(scheme);
}

namespace {

void registerCardDocumentScheme()
{
    HtmlCardDocumentSchemeHandler::registerScheme();
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(registerCardDocumentScheme)

void HtmlCardDocumentSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const std::optional<QByteArray> document = m_source.takeCardDocument(job->requestUrl(), job->requestMethod());
    if (!document) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto *body = new QBuffer(job);
    body->setData(*document);
    job->reply(QByteArrayLiteral("text/html;charset=utf-8"), body);
}
