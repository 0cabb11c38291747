#pragma once

#include "core/AppError.h"
#include "protocol/GatewaySync.h"
#include "gateway/GatewayRequesting.h"
#include "session/CryptoMachine.h"
#include "session/CryptoRequestTransport.h"
#include "session/EncryptedRoomSender.h"
#include "session/EngineCalls.h"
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
// Beside the executor it is made of parts, one job each: EngineCalls runs every engine call on the
// executor, CryptoRequestTransport carries the engine's requests to the gateway and the answers
// back, and EncryptedRoomSender shares room keys and puts encrypted events into rooms. The
// operations below are the component's whole interface; those of a part hand on to it.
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

    // The request transport (CryptoRequestTransport), as documented there.
    QCoro::Task<> sendOutgoingRequest(OutgoingRequest request);
    QCoro::Task<QString> sendClientServerRequest(QString method, QString path, std::optional<QJsonObject> body);
    static QJsonObject parseCryptoJSON(const QString &text) { return CryptoRequestTransport::parseCryptoJSON(text); }
    static QString describeRequest(const OutgoingRequest &request)
    {
        return CryptoRequestTransport::describeRequest(request);
    }
    static QString summarizeKeysQuery(const QString &response)
    {
        return CryptoRequestTransport::summarizeKeysQuery(response);
    }
    static QString summarizeKeysClaim(const QString &response)
    {
        return CryptoRequestTransport::summarizeKeysClaim(response);
    }

    // Puts one event encrypted into a room (EncryptedRoomSender, as documented there).
    QCoro::Task<std::optional<QString>> encryptAndSend(QString roomId, QStringList recipients, QString eventType,
                                                       QJsonObject content, QJsonObject unencryptedFields,
                                                       std::optional<QString> transactionId);

    // The clear event {"type", "content"} of an m.room.encrypted room event (JSON text). Throws
    // AppError::crypto ("decrypt: …") or cancelled, and reports nothing.
    QCoro::Task<QString> decrypt(QString eventJson, QString roomId);
    // The clear events of several m.room.encrypted events of `roomId`, in order, all in one engine
    // call; none for each event that does not decrypt (no key yet, or any other failure), and
    // none for all of them when the call itself cannot run. Never throws; reports nothing.
    QCoro::Task<QList<std::optional<QString>>> decryptEvents(QStringList eventJsons, QString roomId);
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
    // The transport's (CryptoRequestTransport).
    QCoro::Task<> markRequestAsSent(QString requestId, OutgoingRequest::Kind kind, QString responseBody);
    // Declares the room encrypted with Megolm.
    QCoro::Task<> markRoomEncrypted(QString roomId);
    // Adds the users to those whose devices the engine tracks.
    QCoro::Task<> updateTrackedUsers(QStringList users);
    // The room sender's (EncryptedRoomSender), as documented there.
    QCoro::Task<QString> encrypt(QString roomId, QString eventType, QString content);
    QCoro::Task<std::optional<OutgoingRequest>> getMissingSessions(QStringList users);
    QCoro::Task<QList<OutgoingRequest>> shareRoomKey(QString roomId, QStringList users);

private:
    // Installs the engine's log sink once, then opens the engine; a failure is thrown under the
    // engine-call convention.
    static std::unique_ptr<CryptoMachine> open(const QString &userId, const QString &deviceId, const QString &storePath,
                                               const MachineOpener &openMachine);

    // `task`, with this engine kept alive until it ends: the engine's parts do not hold it.
    template <typename T>
    QCoro::Task<T> keptAlive(QCoro::Task<T> task)
    {
        const std::shared_ptr<CryptoEngine> keepAlive = weak_from_this().lock();
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            co_return co_await std::move(task);
        }
    }

    // An engine call (EngineCalls::engineCall) that keeps this engine alive until it ends.
    template<typename Work>
    auto engineCall(const char *site, Work work) -> QCoro::Task<std::invoke_result_t<Work &, CryptoMachine &>>
    {
        return keptAlive(m_calls.engineCall(site, std::move(work)));
    }

    std::unique_ptr<CryptoMachine> m_machine;
    QString m_userId;
    QString m_deviceId;
    QString m_storePath;
    QByteArray m_decryptionSettings;
    bool m_pumpInFlight = false;
    bool m_pumpDirty = false;
    // Declared after the engine so that it goes first: its thread ends before the engine closes.
    SerialExecutor m_executor;
    // The parts, beside the executor they run engine calls on; they hold no thread of their own.
    EngineCalls m_calls;
    CryptoRequestTransport m_transport;
    EncryptedRoomSender m_roomSender;
};
