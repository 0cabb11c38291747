/*
 * Posts a container as a multipart form and extracts the stored file's address from the JSON
 * answer. The upload checks the address first, then builds boundary, headers and body, and reads
 * the body of the answer only after a 200 status. The same boundary must go into the header and
 * the body, or the host cannot find the part.
 */
#include "support/DiagnosticsUpload.h"

#include "core/AppError.h"
#include "core/EndpointPolicy.h"
#include "gateway/RegistrarRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QUrl>
#include <QUuid>

namespace {

AppError noAddress()
{
    return AppError::decode(QStringLiteral("diag upload response had no URL"));
}

} // namespace

QString DiagnosticsUpload::newBoundary()
{
    // The container is not searched for the boundary; the random UUID makes a clash practically
    // impossible.
    return QStringLiteral("----kestrel9-diag-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString DiagnosticsUpload::fileName(const QDateTime &when)
{
    // The ISO form of a UTC time ends in "Z" and has no fraction of a second.
    return QStringLiteral("kestrel9-diag-") + when.toUTC().toString(Qt::ISODate) + QStringLiteral(".enc");
}

QByteArray DiagnosticsUpload::multipartBody(const QString &boundary, const QString &fileName,
                                            const QByteArray &container)
{
    // The two dashes belong to the delimiter, not to the boundary named in the request header.
    const QByteArray delimiter = "--" + boundary.toUtf8();
    // The empty line ends the part's headers. The line break after the container belongs to the
    // closing delimiter, so the host gets the container's bytes unchanged.
    return delimiter + "\r\n" + "Content-Disposition: form-data; name=\"files[]\"; filename=\"" + fileName.toUtf8()
        + "\"\r\n" + "Content-Type: application/octet-stream\r\n\r\n" + container + "\r\n" + delimiter + "--\r\n";
}

QString DiagnosticsUpload::fileAddress(const QByteArray &answer)
{
    // Malformed JSON yields a null document, which fails the check below like any other wrong
    // shape.
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    const QJsonValue files = document.object().value(QStringLiteral("files"));
    if (!document.isObject() || !files.isArray())
        throw noAddress();
    const QJsonArray list = files.toArray();
    // Every entry must be an object: a list of a valid first file and the number 3 is rejected,
    // although only the first is used.
    for (const QJsonValue &file : list) {
        if (!file.isObject())
            throw noAddress();
    }
    const QJsonValue url = list.isEmpty() ? QJsonValue() : list.first().toObject().value(QStringLiteral("url"));
    if (!url.isString())
        throw noAddress();
    return url.toString();
}

// Container and address are taken by value, so the coroutine keeps its own copies while suspended.
QCoro::Task<QString> DiagnosticsUpload::upload(QByteArray container, QString uploadURL,
                                               std::chrono::milliseconds timeout)
{
    // The container is only as private as its passphrase: it goes to the file host over TLS or not at all.
    const QUrl address(uploadURL, QUrl::StrictMode);
    if (uploadURL.isEmpty() || !EndpointPolicy::isPrivateEnough(address))
        throw AppError::invalidConfiguration(QStringLiteral("diagnostics upload address not configured"));

    const QString boundary = newBoundary();
    QNetworkRequest request(address);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArray("multipart/form-data; boundary=" + boundary.toUtf8()));
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    const RegistrarRequest::Reply reply = co_await RegistrarRequest::post(
        request, multipartBody(boundary, fileName(QDateTime::currentDateTimeUtc()), container), timeout);

    // No status means that no HTTP answer arrived, so this comes before the status is read.
    if (!reply.status)
        throw AppError::network(QStringLiteral("diag upload: ") + reply.errorString);
    if (*reply.status != 200)
        throw AppError::httpStatus(*reply.status);
    co_return fileAddress(reply.body);
}
