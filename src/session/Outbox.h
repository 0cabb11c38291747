#pragma once

#include "core/TaskHandle.h"
#include "platform/BootClock.h"
#include "session/OutboxContent.h"
#include "session/OutboxItem.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CryptoStoreAccess;
class GatewayConnection;
class RoomDirectory;

// The messages the user sent that have not reached their room yet, oldest first. An item stays
// until an encrypted send of it returns an event id; it survives reconnects and sign-out and ends
// with the session. Its local id (the message's id) is the transaction id of every attempt, so a
// retry the server already took is not posted twice.
//
// A send that failed waits before its next attempt on this connection (2 s, doubling, at most
// 5 min), instead of going out again at every sync frame: a message the server refuses for good
// would otherwise cost a full send (and an upload) per frame for the life of the process. A
// connection that stands (its first sync frame handled) ends every wait. An image or voice note
// is encrypted and uploaded once per local id; retries reuse that upload.
//
// A message that reached its room is announced with sentEventId. It also fetches incoming
// attachments for the room models. Main thread only.
class Outbox : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<BootClock::time_point()>;
    // Waits `delay` on the boot clock; false when cancelled.
    using Sleep = std::function<QCoro::Task<bool>(BootClock::duration delay, CancelToken token)>;

    static constexpr std::chrono::seconds firstRetryDelay{2};
    static constexpr std::chrono::seconds longestRetryDelay{300};

    // Sends through the credentials of `connection` and the engine of `cryptoStore`, to the
    // members of the rooms `directory` knows; only while `isConnected` says so.
    Outbox(GatewayConnection &connection, CryptoStoreAccess &cryptoStore, const RoomDirectory &directory,
           std::function<bool()> isConnected, QObject *parent = nullptr);
    // Sends still running end without touching anything; the retry wait is cancelled.
    ~Outbox() override;

    // The upload name of an image of `mimeType` (compared in lower case); "image.jpg" for a type
    // not listed.
    static QString imageFileName(const QString &mimeType);

    // Queues `content` for `roomId` under the caller's `localId` (the message's id), unless an
    // item with that id is queued or being sent, then flushes.
    void enqueueOutbox(OutboxContent content, const QString &roomId, const QString &localId);
    // Starts a send for every queued message whose room is ready and whose wait after a failure
    // is over, while connected with an engine.
    void flushOutbox();
    // The connection stands (again), its first frame handled: every wait after a failure ends
    // and the outbox is flushed.
    void flushAfterConnecting();

    // The clear bytes of an encrypted attachment (a message content's "file" object); none when
    // it cannot be read, downloaded or decrypted, or no credentials are in use. Never throws.
    QCoro::Task<std::optional<QByteArray>> downloadAttachment(QJsonObject file);

    const QList<OutboxItem> &items() const { return m_outbox; }
    bool isInFlight(const QString &localId) const { return m_inFlightSends.contains(localId); }

    // Replaces the clock and the wait of the retries (tests).
    void setRetryTiming(Clock clock, Sleep sleep);

signals:
    // The message `localId` reached `roomId` as `eventId`.
    void sentEventId(const QString &roomId, const QString &localId, const QString &eventId);

private:
    // What one attempt came to: an event id, or none and whether it should wait before the next
    // one (it failed at the server or on the way) or not (it could not start yet).
    struct Delivery {
        std::optional<QString> eventId;
        bool failed = false;
    };
    struct Backoff {
        int failures = 0;
        BootClock::time_point notBefore;
    };

    QCoro::Task<> sendOutboxItem(OutboxItem item);
    QCoro::Task<Delivery> deliverText(QString text, QString roomId, QString localId);
    QCoro::Task<Delivery> deliverMedia(OutboxItem item, QString messageType, QString fileName, QJsonObject info);
    // The encrypted send shared by both; `site` labels its failure report.
    QCoro::Task<Delivery> encryptAndSend(QString roomId, QString localId, QJsonObject content, const char *site,
                                         QString failedLine);
    // Notes a failed attempt and has the outbox flushed once its wait is over.
    void backOff(const QString &localId);
    void scheduleRetry(BootClock::time_point when);
    bool isWaiting(const QString &localId) const;

    GatewayConnection &m_connection;
    CryptoStoreAccess &m_cryptoStore;
    const RoomDirectory &m_directory;
    std::function<bool()> m_isConnected;
    QList<OutboxItem> m_outbox;
    // Local ids whose send is running.
    QSet<QString> m_inFlightSends;
    QHash<QString, Backoff> m_backoffs;
    // The encrypted file each media item was uploaded as, by local id.
    QHash<QString, QJsonObject> m_uploadedFiles;
    Clock m_clock = &BootClock::now;
    Sleep m_sleep = &BootClock::sleep;
    std::optional<TaskHandle> m_retryTask;
    BootClock::time_point m_retryAt;
    // False once the outbox is gone: a send resuming after that touches nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
