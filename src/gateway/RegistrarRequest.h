#pragma once

#include "core/CancelToken.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

// One JSON call to the registrar, as every registrar call of the client makes it: the address is the
// base with one trailing "/" cut plus the path; the request says "Content-Type: application/json" and
// carries "X-Client-Id" only while the user allows analytics and a client id exists; nothing is
// retried here (callers that retry decide so themselves). Main thread only.
class RegistrarRequest
{
public:
    static constexpr std::chrono::milliseconds defaultTimeout{60'000};
    // No registrar answer is larger; a bigger one is cut off unread rather than held in memory.
    static constexpr qint64 maxAnswerBytes = 64 * 1024;

    // An HTTP answer (status and body), or the transport failure that stood in its way.
    struct Reply {
        std::optional<int> status;
        // Empty when the answer was larger than maxAnswerBytes (then `oversized`): only the status counts.
        QByteArray body;
        bool oversized = false;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorString;
    };

    // `base` (one trailing "/" cut) followed by `path`; none when that is not an absolute address
    // with a host.
    static std::optional<QUrl> address(QString base, const QString &path);

    // POSTs `body`. A registrar that has not answered after `timeout`, or by the time `expiry` is
    // cancelled (a deadline the caller keeps on a clock of its own), counts as a transport failure
    // (TimeoutError), never as a cancellation. Throws AppError::cancelled only when the reply is
    // aborted by someone else or goes with the application.
    static QCoro::Task<Reply> postJson(QUrl address, QByteArray body,
                                       std::chrono::milliseconds timeout = defaultTimeout,
                                       CancelToken expiry = CancelToken());

    // GETs `address` under the same rules, without a body and without "Content-Type".
    static QCoro::Task<Reply> getJson(QUrl address, std::chrono::milliseconds timeout = defaultTimeout,
                                      CancelToken expiry = CancelToken());

    // POSTs a request whose headers the caller chose (another content type, no client id): the shared
    // access manager, the time-out and the bound on the answer as above.
    static QCoro::Task<Reply> post(QNetworkRequest request, QByteArray body,
                                   std::chrono::milliseconds timeout = defaultTimeout);

    // What the registrar tells builds apart by: "app_id" (the bundle identifier, "" without one),
    // "client_version" and "platform", plus the analytics distinct id under its key when there is one
    // of 1 to 64 characters (the caller passes none without consent or while analytics is not started).
    static QJsonObject clientFields(const std::optional<QString> &analyticsDistinctId);

    RegistrarRequest() = delete;

private:
    static QCoro::Task<Reply> send(QNetworkRequest request, std::optional<QByteArray> body,
                                   std::chrono::milliseconds timeout, CancelToken expiry);
};
