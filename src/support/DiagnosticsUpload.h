#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>

// Sends a sealed diagnostics container to the file host as a one-part multipart form (field
// "files[]") and gives back the address the host stores it under. Nothing is retried.
class DiagnosticsUpload
{
public:
    static constexpr std::chrono::milliseconds defaultTimeout{60'000};
    static inline const QByteArray userAgent = QByteArrayLiteral("kestrel9-diagnose-inapp/1.0");

    // POSTs `container` to `uploadURL` and returns files[0].url of the host's answer. Throws
    // AppError: invalidConfiguration when `uploadURL` is empty or is no https address (plain http
    // only to this machine), so nothing is sent; cancelled; network "diag upload: <reason>" for a
    // transport failure or time-out; httpStatus for any status but 200 (201 included); decode
    // "diag upload response had no URL" for an answer without a text url in its first file.
    static QCoro::Task<QString> upload(QByteArray container, QString uploadURL,
                                       std::chrono::milliseconds timeout = defaultTimeout);

    // "----kestrel9-diag-" and a new upper-case UUID.
    static QString newBoundary();
    // "kestrel9-diag-<UTC time to the second>Z.enc", e.g. "kestrel9-diag-2024-05-01T09:30:00Z.enc".
    static QString fileName(const QDateTime &when);
    // The request body, byte for byte: the one form part holding `container`, then the closing boundary.
    static QByteArray multipartBody(const QString &boundary, const QString &fileName, const QByteArray &container);
    // files[0].url of a 200 answer's body; throws the decode error above when there is none.
    static QString fileAddress(const QByteArray &answer);

    DiagnosticsUpload() = delete;
};
