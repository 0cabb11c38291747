/*
 * Holds outgoing messages and drives each one through encryption and sending until an event id
 * comes back. A flush starts one task per eligible item; the task takes the text or the media
 * path, and both end in encryptAndSend. The Delivery it returns decides whether the item leaves
 * the queue, waits out a backoff, or stays for the next flush. The queue, the in-flight set, the
 * backoffs and the upload cache are tied together by the local id and change without locks, so
 * state has to be looked up again after a suspension.
 */
#include "session/Outbox.h"

#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "gateway/MatrixMedia.h"
#include "session/CryptoEngine.h"
#include "session/CryptoStoreAccess.h"
#include "session/GatewayConnection.h"
#include "session/RoomDirectory.h"
#include "telemetry/NonFatalReporter.h"

#include <algorithm>

namespace {

const QString messageEventType = QStringLiteral("m.room.message");
const QString voiceFileName = QStringLiteral("voice.m4a");
const QString mediaSendFailed = QStringLiteral("⚠️ Matrix media send failed: ");

} // namespace

Outbox::Outbox(GatewayConnection &connection, CryptoStoreAccess &cryptoStore, const RoomDirectory &directory,
               std::function<bool()> isConnected, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_cryptoStore(cryptoStore)
    , m_directory(directory)
    , m_isConnected(std::move(isConnected))
{ }

Outbox::~Outbox()
{
    *m_alive = false;
    // The retry coroutine holds a bare `this`, not the alive flag, so its token is what keeps it
    // away from the outbox afterwards.
    if (m_retryTask)
        m_retryTask->cancel();
}

QString Outbox::imageFileName(const QString &mimeType)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("image/png"), QStringLiteral("image.png")},
        {QStringLiteral("image/gif"), QStringLiteral("image.gif")},
        {QStringLiteral("image/heic"), QStringLiteral("image.heic")},
        {QStringLiteral("image/heif"), QStringLiteral("image.heif")},
        {QStringLiteral("image/webp"), QStringLiteral("image.webp")},
    };
    // The match is exact apart from case: "IMAGE/PNG" gives image.png, while an empty type or one
    // with parameters after it gives image.jpg.
    return names.value(mimeType.toLower(), QStringLiteral("image.jpg"));
}

void Outbox::setRetryTiming(Clock clock, Sleep sleep)
{
    // A retry that is already pending keeps the sleep function it copied, and due times taken from
    // the old clock are not converted, so both functions belong in place before the first failure.
    m_clock = std::move(clock);
    m_sleep = std::move(sleep);
}

void Outbox::enqueueOutbox(OutboxContent content, const QString &roomId, const QString &localId)
{
    if (m_inFlightSends.contains(localId))
        return;
    // A duplicate is dropped even when its content differs; the content queued first stays. Once
    // an id has been sent it is in neither collection, so it would be accepted again.
    if (std::any_of(m_outbox.cbegin(), m_outbox.cend(),
                    [&](const OutboxItem &item) { return item.localId == localId; }))
        return;
    m_outbox.append(OutboxItem{localId, roomId, std::move(content)});
    flushOutbox();
}

void Outbox::flushOutbox()
{
    // Returning early leaves the queue untouched and schedules no new retry, so the items then
    // depend on a later flush, such as the one in flushAfterConnecting.
    if (!m_isConnected())
        return;
    if (!m_cryptoStore.crypto())
        return;
    if (m_outbox.isEmpty())
        return;
    std::optional<BootClock::time_point> nextRetry;
    // The loop walks a copy, so a send that removes its item from m_outbox cannot invalidate the
    // iteration.
    const QList<OutboxItem> items = m_outbox;
    for (const OutboxItem &item : items) {
        if (m_inFlightSends.contains(item.localId))
            continue;
        if (isWaiting(item.localId)) {
            const BootClock::time_point due = m_backoffs.value(item.localId).notBefore;
            // Keeps the earliest due time. With items due in 2 s and 8 s the retry is set for 2 s;
            // that flush finds the other still waiting and schedules again for it.
            nextRetry = nextRetry ? std::min(*nextRetry, due) : due;
            continue;
        }
        // A room that is not ready counts as no failure: the item gets no backoff and no timer and
        // is looked at again by the next flush.
        if (!m_directory.isRoomReady(item.roomId))
            continue;
        // Marked before the task starts, so another flush during the send skips this item. The
        // loop does not wait for one send before it starts the next.
        m_inFlightSends.insert(item.localId);
        TaskHandle::start("MatrixSession.sendOutboxItem", [this, alive = m_alive, item](CancelToken) -> QCoro::Task<> {
            if (*alive)
                co_await sendOutboxItem(item);
        });
    }
    // Items still waiting out a failure go when their wait is over, frames or not.
    if (nextRetry)
        scheduleRetry(*nextRetry);
}

void Outbox::flushAfterConnecting()
{
    // A new connection is a new chance for every message: waits begun on the old one end.
    m_backoffs.clear();
    // The pending retry was timed for waits that have just been cleared. With the failure counts
    // gone too, the next failure of an item waits 2 s again, whatever it had reached before.
    if (m_retryTask)
        m_retryTask->cancel();
    m_retryTask.reset();
    flushOutbox();
}

QCoro::Task<> Outbox::sendOutboxItem(OutboxItem item)
{
    // The coroutine needs its own reference to the flag, because m_alive is a member and cannot be
    // read once the outbox is destroyed.
    const std::shared_ptr<bool> alive = m_alive;
    Delivery delivery;
    if (const auto *text = std::get_if<OutboxContent::Text>(&item.content.value)) {
        delivery = co_await deliverText(text->text, item.roomId, item.localId);
    } else if (const auto *image = std::get_if<OutboxContent::Image>(&item.content.value)) {
        // The size is that of the clear bytes, not of the encrypted upload.
        const QJsonObject info{{QStringLiteral("mimetype"), image->mimeType},
                               {QStringLiteral("size"), qint64(image->data.size())}};
        delivery = co_await deliverMedia(item, QStringLiteral("m.image"), imageFileName(image->mimeType), info);
    } else if (const auto *audio = std::get_if<OutboxContent::Audio>(&item.content.value)) {
        const QJsonObject info{{QStringLiteral("mimetype"), audio->mimeType},
                               {QStringLiteral("size"), qint64(audio->data.size())},
                               {QStringLiteral("duration"), audio->durationMs}};
        delivery = co_await deliverMedia(item, QStringLiteral("m.audio"), voiceFileName, info);
    }
    if (!*alive)
        co_return;

    // The mark goes whatever the outcome, or the item could never be started again. With neither
    // an event id nor a failure, the item stays queued without a wait and the next flush may take
    // it at once.
    m_inFlightSends.remove(item.localId);
    if (!delivery.eventId) {
        if (delivery.failed)
            backOff(item.localId);
        co_return;
    }
    // Looked up by id, since other items may have been added or removed while this send was
    // suspended.
    m_outbox.removeIf([&](const OutboxItem &queued) { return queued.localId == item.localId; });
    m_backoffs.remove(item.localId);
    m_uploadedFiles.remove(item.localId);
    // Emitted after the bookkeeping, so a slot that looks at items() or isInFlight no longer finds
    // this message.
    emit sentEventId(item.roomId, item.localId, *delivery.eventId);
}

QCoro::Task<Outbox::Delivery> Outbox::deliverText(QString text, QString roomId, QString localId)
{
    const QJsonObject content{{QStringLiteral("msgtype"), QStringLiteral("m.text")}, {QStringLiteral("body"), text}};
    co_return co_await encryptAndSend(roomId, localId, content, "MatrixSession.deliverText",
                                      QStringLiteral("⚠️ Matrix text send failed: "));
}

QCoro::Task<Outbox::Delivery> Outbox::deliverMedia(OutboxItem item, QString messageType, QString fileName,
                                                   QJsonObject info)
{
    const std::shared_ptr<bool> alive = m_alive;
    const GatewayConnection &connection = m_connection;
    if (!connection.creds() || !connection.mediaBaseURL()) {
        // Not a failure: the credentials come with the connection, and with them the send.
        AppLog::info(QStringLiteral("⚠️ media send held — no media base / creds yet"));
        co_return Delivery{};
    }
    // Filled when an earlier attempt uploaded the file but did not get its event through; an empty
    // object means there is no upload yet.
    QJsonObject file = m_uploadedFiles.value(item.localId);
    if (file.isEmpty()) {
        const auto *image = std::get_if<OutboxContent::Image>(&item.content.value);
        const auto *audio = std::get_if<OutboxContent::Audio>(&item.content.value);
        // sendOutboxItem comes here only with an image or a voice note, so one of the two pointers
        // is set.
        const QByteArray data = image ? image->data : audio ? audio->data : QByteArray();
        std::exception_ptr failure;
        try {
            file = co_await MatrixMedia::encryptAndUpload(data, *connection.mediaBaseURL(),
                                                          connection.creds()->accessToken, fileName);
        } catch (...) {
            failure = std::current_exception();
        }
        // This branch reads no member, which is why it may come before the alive check.
        if (failure) {
            captureNonFatal(failure, "MatrixSession.deliverMedia");
            AppLog::info(mediaSendFailed + errorText(failure));
            co_return Delivery{std::nullopt, true};
        }
        // The insert below writes to a member, so the flag has to be checked after the upload's
        // suspension.
        if (!*alive)
            co_return Delivery{};
        // Stored before the event is sent, so that a failure in encryptAndSend does not cost a
        // second upload. The entry goes when sendOutboxItem sees an event id.
        m_uploadedFiles.insert(item.localId, file);
    }
    const QJsonObject content{{QStringLiteral("msgtype"), messageType},
                              {QStringLiteral("body"), fileName},
                              {QStringLiteral("file"), file},
                              {QStringLiteral("info"), info}};
    co_return co_await encryptAndSend(item.roomId, item.localId, content, "MatrixSession.deliverMedia",
                                      mediaSendFailed);
}

QCoro::Task<Outbox::Delivery> Outbox::encryptAndSend(QString roomId, QString localId, QJsonObject content,
                                                     const char *site, QString failedLine)
{
    // Held for the whole send: the session may drop its engine meanwhile.
    const std::shared_ptr<CryptoEngine> engine = m_cryptoStore.crypto();
    // A missing engine is reported as not failed, so the item gets no backoff.
    if (!engine)
        co_return Delivery{};
    // Read for each attempt, so a retry uses the members known by then.
    const QStringList recipients = m_directory.roomMembers().value(roomId);
    std::optional<QString> eventId;
    std::exception_ptr failure;
    try {
        eventId = co_await engine->encryptAndSend(roomId, recipients, messageEventType, content, QJsonObject(),
                                                  localId);
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing after the suspension reads a member, so no alive check is needed here. `site` is a
    // bare pointer that must outlive the send, as the literals of both callers do.
    if (failure) {
        captureNonFatal(failure, site);
        AppLog::info(failedLine + errorText(failure));
        co_return Delivery{std::nullopt, true};
    }
    // A reply without an event id is no proof of delivery: tried again under the same id.
    co_return Delivery{eventId, !eventId};
}

bool Outbox::isWaiting(const QString &localId) const
{
    const auto backoff = m_backoffs.constFind(localId);
    // An entry whose time has come no longer holds the item back but stays in the hash, so the
    // next failure goes on counting from it.
    return backoff != m_backoffs.cend() && m_clock() < backoff->notBefore;
}

void Outbox::backOff(const QString &localId)
{
    Backoff &backoff = m_backoffs[localId];
    ++backoff.failures;
    // The first failure gives 2 s, the second 4 s, the eighth 256 s; the ninth would give 512 s
    // and is cut to 300 s. Capping the shift at 16 keeps the product far from overflow however
    // long the count grows.
    const std::chrono::seconds delay =
        std::min<std::chrono::seconds>(firstRetryDelay * (qint64(1) << std::min(backoff.failures - 1, 16)),
                                       longestRetryDelay);
    backoff.notBefore = m_clock() + delay;
    AppLog::info(QStringLiteral("📤 send of %1 failed (%2 in a row) — next attempt in %3s")
                     .arg(localId)
                     .arg(backoff.failures)
                     .arg(delay.count()));
    scheduleRetry(backoff.notBefore);
}

void Outbox::scheduleRetry(BootClock::time_point when)
{
    // A live retry due no later than `when` is enough, since its flush schedules the next one for
    // items still waiting. One set for 10 s from now stays for an item due in 30 s but is replaced
    // for one due in 4 s.
    if (m_retryTask && !m_retryTask->isFinished() && !m_retryTask->isCancelled() && m_retryAt <= when)
        return;
    if (m_retryTask)
        m_retryTask->cancel();
    m_retryAt = when;
    // A due time already in the past becomes a wait of zero, not a negative one.
    const BootClock::duration delay = std::max(when - m_clock(), BootClock::duration::zero());
    m_retryTask = TaskHandle::start("Outbox.retry", [this, sleep = m_sleep, delay](CancelToken token) -> QCoro::Task<> {
        const bool passed = co_await sleep(delay, token);
        // Cancelled by a newer retry or as the outbox goes away: nothing of it may be touched.
        if (!passed || token.isCancelled())
            co_return;
        // Dropped before the flush: otherwise scheduleRetry, called from flushOutbox, would take
        // this running task for a pending retry with an earlier due time and return without
        // setting a new one.
        m_retryTask.reset();
        flushOutbox();
    });
}

QCoro::Task<std::optional<QByteArray>> Outbox::downloadAttachment(QJsonObject file)
{
    const GatewayConnection &connection = m_connection;
    if (!connection.creds() || !connection.mediaBaseURL())
        co_return std::nullopt;
    const std::optional<MatrixMedia::EncryptedFile> attachment = MatrixMedia::parseEncryptedFile(file);
    if (!attachment)
        co_return std::nullopt;
    // Copied before the first suspension: the session may change its credentials meanwhile.
    const QString base = *connection.mediaBaseURL();
    const QString token = connection.creds()->accessToken;
    // From here on the coroutine works on its own copies and reads neither the connection nor the
    // outbox.
    try {
        co_return co_await MatrixMedia::downloadAndDecrypt(*attachment, base, token);
    } catch (...) {
        // Callers show nothing for a media they could not get; there is nothing to report here.
        co_return std::nullopt;
    }
}
