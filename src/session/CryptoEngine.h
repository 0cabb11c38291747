#pragma once

#include "core/AppError.h"
#include "core/AsyncMutex.h"
#include "protocol/GatewaySync.h"
#include "gateway/GatewayRequesting.h"
#include "session/CryptoMachine.h"
#include "session/OutgoingRequest.h"
#include "session/SerialExecutor.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// The one component that talks to the end-to-end encryption engine of the signed-in device. It
// owns the engine, sends every request the engine asks to have sent through the gateway and
// reports each answer back to it.
//
// Engine calls are synchronous and may take a while, so they run on a thread of the component's
// own (its serial executor), one at a time and in the order they were made; the operations
// themselves run on the thread that built the component (the main thread) and await each engine
// call there. An operation waiting for the gateway or the engine lets other operations of the
// component run; only the pump is guarded against overlapping itself. The serial executor is
// the only guard of the engine's store.
//
// Hold it in a std::shared_ptr: an operation in flight keeps the component alive until it ends,
// so dropping the last reference mid-operation is safe.
class CryptoEngine : public std::enable_shared_from_this<CryptoEngine>
{
public:
    // Opens an engine for user, device and store folder; throws on failure (tests hand in a stand-in).
    using MachineOpener =
        std::function<std::unique_ptr<CryptoMachine>(const QString &userId, const QString &deviceId, const QString &storePath)>;

    // Cap on the passes of one pump run.
    static constexpr qint64 maxPumpPasses = 20;

    // Opens the engine of `userId`/`deviceId` on the store in `storePath` (created when missing),
    // which is encrypted with `storeKey` (EngineMachine::storeKeyLength secret bytes). Blocks the
    // calling thread while the store opens. Throws AppError: cancelled, or unexpected wrapping the
    // engine's failure after reporting it.
    CryptoEngine(QString userId, QString deviceId, QString storePath, QByteArray storeKey,
                 std::shared_ptr<GatewayRequesting> gateway);
    // The same with the engine that `openMachine` opens.
    CryptoEngine(QString userId, QString deviceId, QString storePath, std::shared_ptr<GatewayRequesting> gateway,
                 const MachineOpener &openMachine);
    ~CryptoEngine();
    CryptoEngine(const CryptoEngine &) = delete;
    CryptoEngine &operator=(const CryptoEngine &) = delete;

    const QString &userId() const { return m_userId; }
    const QString &deviceId() const { return m_deviceId; }
    const QString &storePath() const { return m_storePath; }
    // What the engine requires of a sender's device, as its JSON: nothing (unverified devices
    // decrypt). Handed in with every sync intake and every room-event decryption.
    const QByteArray &decryptionSettings() const { return m_decryptionSettings; }
    // A pump run is going on.
    bool pumpInFlight() const { return m_pumpInFlight; }
    // A pump was asked for during the run going on; that run runs once more.
    bool pumpDirty() const { return m_pumpDirty; }
    // The engine's log sink is installed (done once per process, by the first construction).
    static bool loggerInstalled();

    // Hands the encryption part of one sync frame to the engine: its to-device events, device-list
    // changes, one-time-key counts (an algorithm left out keeps its count) and unused fallback key
    // types. One engine call. Throws AppError::crypto ("receiveSyncChanges: …") or cancelled, and
    // reports nothing.
    QCoro::Task<> receiveSyncChanges(GatewaySync sync);

    // Sends everything the engine wants sent. A call while a run is going on only asks that run
    // to run once more and returns at once. Throws the first failure of the run.
    QCoro::Task<> pump();
    // One pump run: up to maxPumpPasses passes of listing the engine's requests and sending them
    // one after the other. Only pump() calls it.
    QCoro::Task<> pumpOutgoingRequests();

    // Sends one request of the engine through the gateway and marks it as sent with the answer.
    // A request whose own JSON body does not read is neither sent nor marked: AppError::decode.
    QCoro::Task<> sendOutgoingRequest(OutgoingRequest request);
    // One Matrix client-server call through the gateway; the answer's body as text. A status
    // outside 200–299 is AppError::httpStatus; a 2xx body that is not UTF-8 is AppError::decode.
    // The gateway's own failures pass through unchanged.
    QCoro::Task<QString> sendClientServerRequest(QString method, QString path, std::optional<QJsonObject> body);
    // The JSON object `text` holds. Throws AppError::decode.
    static QJsonObject parseCryptoJSON(const QString &text);
    // Short text of a request for the log, e.g. "keysQuery(2 users)".
    static QString describeRequest(const OutgoingRequest &request);
    // Log summaries of a keys-query and a keys-claim answer; they never fail.
    static QString summarizeKeysQuery(const QString &response);
    static QString summarizeKeysClaim(const QString &response);

    // Puts `content` (an event of `eventType`) encrypted into `roomId` for the devices of
    // `recipients`: claims one-time keys for devices without an Olm session, shares the room key,
    // encrypts, adds `unencryptedFields` beside the ciphertext and PUTs the m.room.encrypted event
    // under `transactionId` (a fresh upper-case UUID when none). Returns the event id of the
    // answer, none when it carries none. Sends to one room run one after the other. Throws AppError.
    QCoro::Task<std::optional<QString>> encryptAndSend(QString roomId, QStringList recipients, QString eventType,
                                                       QJsonObject content, QJsonObject unencryptedFields,
                                                       std::optional<QString> transactionId);

    // The clear event {"type", "content"} of an m.room.encrypted room event (JSON text). Throws
    // AppError::crypto ("decrypt: …") or cancelled, and reports nothing.
    QCoro::Task<QString> decrypt(QString eventJson, QString roomId);
    // Every member other than `ownUserId` has at least one device the engine knows; false when
    // there is no other member or the engine fails. Never throws.
    QCoro::Task<bool> hasReachableMembers(QStringList members, QString ownUserId);
    // The rooms of `roomMembers` (room id → member ids) for which hasReachableMembers holds.
    QCoro::Task<QSet<QString>> reachableRooms(QHash<QString, QStringList> roomMembers, QString ownUserId);
    // Asks the other devices for the room key of an event that could not be decrypted, sending
    // the engine's cancellation of an earlier request first when it has one. Throws AppError.
    QCoro::Task<> requestRoomKey(QString eventJson, QString roomId);

    // Engine calls. Each runs on the executor; a failure is reported and thrown as
    // AppError::unexpected, a cancellation as AppError::cancelled.
    QCoro::Task<QList<OutgoingRequest>> outgoingRequests();
    QCoro::Task<> markRequestAsSent(QString requestId, OutgoingRequest::Kind kind, QString responseBody);
    // The m.room.encrypted content for `content` (JSON text).
    QCoro::Task<QString> encrypt(QString roomId, QString eventType, QString content);
    // Declares the room encrypted with Megolm.
    QCoro::Task<> markRoomEncrypted(QString roomId);
    // Adds the users to those whose devices the engine tracks.
    QCoro::Task<> updateTrackedUsers(QStringList users);
    // The keys-claim request for devices of `users` that lack an Olm session, or none.
    QCoro::Task<std::optional<OutgoingRequest>> getMissingSessions(QStringList users);
    // The to-device requests that carry the room's current Megolm key to every device of `users`
    // lacking it; empty when all known devices have it.
    QCoro::Task<QList<OutgoingRequest>> shareRoomKey(QString roomId, QStringList users);

private:
    void open(const MachineOpener &openMachine);

    // Runs `work(machine)` on the executor; its failure comes back as it was thrown.
    //
    // Callables are named before they go into a co_await expression: GCC 12 destroys a lambda
    // (or any braced temporary) of a co_await expression twice.
    template<typename Work>
    auto onEngine(Work work) -> QCoro::Task<std::invoke_result_t<Work &, CryptoMachine &>>
    {
        using Result = std::invoke_result_t<Work &, CryptoMachine &>;
        const std::shared_ptr<CryptoEngine> keepAlive = weak_from_this().lock();
        CryptoMachine *machine = m_machine.get();
        auto job = [machine, work] { return work(*machine); };
        if constexpr (std::is_void_v<Result>) {
            co_await m_executor.run(std::move(job));
        } else {
            co_return co_await m_executor.run(std::move(job));
        }
    }

    // Runs `work(machine)` on the executor under the engine-call convention, reporting failures
    // under `site`.
    template<typename Work>
    auto engineCall(const char *site, Work work) -> QCoro::Task<std::invoke_result_t<Work &, CryptoMachine &>>
    {
        using Result = std::invoke_result_t<Work &, CryptoMachine &>;
        const std::shared_ptr<CryptoEngine> keepAlive = weak_from_this().lock();
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<Result>) {
                co_await onEngine(std::move(work));
                co_return;
            } else {
                co_return co_await onEngine(std::move(work));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        throw engineFailure(failure, site);
    }

    // A cancellation becomes AppError::cancelled; anything else is reported under `site` and
    // wrapped as AppError::unexpected.
    static AppError engineFailure(const std::exception_ptr &error, const char *site);
    // For the calls whose failures are expected (sync intake, decryption): a cancellation becomes
    // AppError::cancelled, anything else AppError::crypto with `prefix` and the error's own text;
    // nothing is reported.
    static AppError cryptoFailure(const std::exception_ptr &error, const QString &prefix);

    std::unique_ptr<CryptoMachine> m_machine;
    std::shared_ptr<GatewayRequesting> m_gateway;
    QString m_userId;
    QString m_deviceId;
    QString m_storePath;
    QByteArray m_decryptionSettings;
    bool m_pumpInFlight = false;
    bool m_pumpDirty = false;
    // One per room sent to: the engine must not rotate or re-share a room's session between
    // sharing its key and encrypting with it, so sends to one room take turns.
    QHash<QString, std::shared_ptr<AsyncMutex>> m_roomSendLocks;
    // Declared after the engine so that it goes first: its thread ends before the engine closes.
    SerialExecutor m_executor;
};

