/*
 * Sends a room's requests through the gateway: joining a room the user was invited to, and paging
 * back through its history to fill the gap before a limited timeline. Both run as coroutines that
 * hold session objects by QPointer and test them again after each wait, since those may be
 * destroyed meanwhile. A failed request is not thrown to the caller: joinRoom withdraws the
 * directory's mark of the attempt, and backfillGap stops and returns what it has so far.
 */
#include "session/RoomRequests.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "core/LogWords.h"
#include "gateway/GatewayClient.h"
#include "session/ClientApiPath.h"
#include "session/GatewayConnection.h"
#include "session/RoomDirectory.h"
#include "session/TimelineIntake.h"
#include "telemetry/NonFatalReporter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace {

bool isSuccess(qint64 status)
{
    return status >= 200 && status <= 299;
}

// One page's request failed: the line that says why the run stops there.
void logFailedPage(const QString &roomId, int page, const std::exception_ptr &failure)
{
    const QString where = QStringLiteral("🕳️ backfill %1 page=%2 ").arg(roomId, QString::number(page));
    // A cancelled run is an expected end, so it is logged but not reported as an error.
    if (isCancellation(failure)) {
        AppLog::info(where + QStringLiteral("cancelled — stopping"));
        return;
    }
    captureNonFatal(failure, "MatrixSession.backfillGap");
    AppLog::info(where + QStringLiteral("failed: ") + asAppError(failure).userMessage() + QStringLiteral(" — stopping"));
}

} // namespace

// RoomDirectory marks the attempt before it starts this task. The mark stays after a successful
// join and is taken back only when the request fails.
QCoro::Task<> RoomRequests::joinRoom(QPointer<GatewayConnection> connection, QPointer<RoomDirectory> directory,
                                     QString roomId)
{
    if (!connection || !directory)
        co_return;
    // This copy keeps the client alive across the wait below, even if the connection goes away.
    const std::shared_ptr<GatewayClient> gateway = connection->gateway();
    if (!gateway)
        co_return;
    std::exception_ptr failure;
    try {
        const QString path = ClientApiPath().words(u"rooms").id(roomId).words(u"join").path();
        const GatewayRequesting::Response response =
            co_await gateway->request(QStringLiteral("POST"), path, QJsonObject(), GatewayClient::RequestKind::Join);
        // A refusal leaves the invitation standing just as a lost request does.
        if (!isSuccess(response.status))
            throw AppError::httpStatus(response.status);
    } catch (...) {
        failure = std::current_exception();
    }
    // With the directory gone there is no attempt left to take back, so the failure is dropped
    // without a report.
    if (!failure || !directory)
        co_return;
    captureNonFatal(failure, "MatrixSession.joinRoom");
    // While the mark stands, applyRoomState starts no second join for the invitation. Taking it
    // back lets the next frame that carries the invitation try again.
    directory->removeJoinedInviteAttempt(roomId);
    AppLog::info(QStringLiteral("📨 join failed for ") + roomId + QStringLiteral(": ") + asAppError(failure).userMessage());
}

QCoro::Task<QList<SyncEvent>> RoomRequests::backfillGap(QPointer<TimelineIntake> timeline,
                                                        std::shared_ptr<GatewayClient> gateway, QString roomId,
                                                        std::optional<QString> prevBatch)
{
    if (!timeline || !gateway)
        co_return QList<SyncEvent>();
    if (!prevBatch || prevBatch->isEmpty()) {
        AppLog::info(QStringLiteral("🕳️ backfill skipped for %1 — limited but no prev_batch token").arg(roomId));
        co_return QList<SyncEvent>();
    }

    QList<SyncEvent> collected;
    QString token = *prevBatch;
    QSet<QString> usedTokens;
    int page = 1;
    std::optional<QString> basePath;
    // If the path cannot be built, basePath stays empty, the loop never runs and the result is an
    // empty list.
    try {
        basePath = ClientApiPath().words(u"rooms").id(roomId).words(u"messages").path();
    } catch (...) {
        logFailedPage(roomId, page, std::current_exception());
    }
    while (basePath) {
        usedTokens.insert(token);
        // The limit is filled into the literal alone, before joining, so a percent escape in the
        // path such as %21 is not mistaken for a placeholder. The token is encoded because a
        // character like & would otherwise end the parameter early.
        const QString path = *basePath + QStringLiteral("?dir=b&limit=%1&from=").arg(backfillPageSize)
            + QString::fromLatin1(QUrl::toPercentEncoding(token));
        std::optional<GatewayRequesting::Response> response;
        std::exception_ptr failure;
        try {
            GatewayRequesting::Response reply = co_await gateway->request(QStringLiteral("GET"), path, std::nullopt);
            response = std::move(reply);
        } catch (...) {
            failure = std::current_exception();
        }
        // Nobody is left to take the events in.
        if (!timeline)
            co_return QList<SyncEvent>();
        // Leaves the loop rather than the function: events from earlier pages are still put in
        // order and returned.
        if (failure) {
            logFailedPage(roomId, page, failure);
            break;
        }
        if (!isSuccess(response->status)) {
            AppLog::info(QStringLiteral("🕳️ backfill %1 page=%2 HTTP %3 — stopping")
                             .arg(roomId, QString::number(page), QString::number(response->status)));
            break;
        }
        const QJsonDocument document = QJsonDocument::fromJson(response->body);
        if (!document.isObject()) {
            AppLog::info(QStringLiteral("🕳️ backfill %1 page=%2 bad JSON — stopping").arg(roomId, QString::number(page)));
            break;
        }
        const QJsonObject body = document.object();
        const QList<SyncEvent> events = SyncEvent::parseSyncEvents(body.value(QLatin1String("chunk")));
        // Read afresh for every page: events taken in while this run waited end it too.
        const QSet<QString> &seen = timeline->seenEventIds();
        bool hitKnown = false;
        for (const SyncEvent &event : events) {
            // Pages run from newest to oldest, so the first event already seen marks the far edge
            // of the gap and the rest of the page is older still. An event without an id cannot be
            // matched and is collected.
            if (event.eventId && seen.contains(*event.eventId)) {
                hitKnown = true;
                break;
            }
            collected.append(event);
        }
        const QJsonValue endValue = body.value(QLatin1String("end"));
        const std::optional<QString> end = endValue.isString() ? std::optional(endValue.toString()) : std::nullopt;
        AppLog::info(QStringLiteral("🕳️ backfill %1 page=%2 chunk=%3 gapTotal=%4 hitKnown=%5 end=%6")
                         .arg(roomId, QString::number(page), QString::number(events.size()),
                              QString::number(collected.size()), word(hitKnown), orNil(end)));
        // The comparison with the current token catches only an immediate repeat, such as t2
        // answered with t2. A longer loop, t1 to t2 and back to t1, is left to the usedTokens
        // check below.
        if (hitKnown || !end || end->isEmpty() || *end == token || events.isEmpty())
            break;
        // A server that hands back an older token again would otherwise keep the run going forever.
        if (usedTokens.contains(*end)) {
            AppLog::info(QStringLiteral("🕳️ backfill %1 page=%2 end=%3 was used earlier in this run — stopping")
                             .arg(roomId, QString::number(page), *end));
            break;
        }
        // Tested after the page was taken in, with page counting from 1, so exactly
        // maxBackfillPages pages can be fetched and the last one's events are kept.
        if (page >= maxBackfillPages) {
            AppLog::info(QStringLiteral("🕳️ backfill %1 stopped at the page limit (%2 pages) — older events not fetched")
                             .arg(roomId, QString::number(maxBackfillPages)));
            break;
        }
        token = *end;
        ++page;
    }

    AppLog::info(QStringLiteral("🕳️ backfill %1 done: %2 gap event(s) over %3 page(s)")
                     .arg(roomId, QString::number(collected.size()), QString::number(page)));
    // Both the pages and the events in them are newest first, so one reversal of the whole puts
    // them in timeline order: pages 9 8 7 and 6 5 become 5 6 7 8 9.
    std::reverse(collected.begin(), collected.end());
    co_return collected;
}
