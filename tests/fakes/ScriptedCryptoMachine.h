#pragma once

// Header-only: only tests that link the session library include it.

#include "session/CryptoMachine.h"
#include "session/EngineError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// A stand-in for the encryption engine, for tests of CryptoEngine: it lists the requests the test
// queued until they are marked as sent, records every call, and fails when told to. The test keeps
// the shared Script; the engine owns the machine. Calls come from the engine's executor thread.
class ScriptedCryptoMachine : public CryptoMachine
{
public:
    struct Marked {
        QString requestId;
        RequestKind kind;
        QByteArray responseBody;
    };

    struct Script {
        mutable std::mutex mutex;
        QList<QJsonObject> pending; // listed until marked as sent, in this order
        QList<Marked> marked;
        int listCalls = 0;
        std::atomic_int callsRunning = 0;
        std::atomic_int mostCallsRunning = 0; // more than 1 would mean two engine calls overlapped
        QSet<QThread *> threads;  // every thread a call ran on
        // Thrown by every listing / marking while set.
        std::optional<EngineError> listFailure;
        std::optional<EngineError> markFailure;
        // Runs (under the lock) after a request was marked; may queue more requests.
        std::function<void(Script &script, const Marked &marked)> afterMark;

        void add(const QJsonObject &request)
        {
            std::lock_guard lock(mutex);
            pending.append(request);
        }
        QList<Marked> markedRequests() const
        {
            std::lock_guard lock(mutex);
            return marked;
        }
        QStringList markedIds() const
        {
            std::lock_guard lock(mutex);
            QStringList ids;
            for (const Marked &entry : marked)
                ids.append(entry.requestId);
            return ids;
        }
        int listCount() const
        {
            std::lock_guard lock(mutex);
            return listCalls;
        }
    };

    explicit ScriptedCryptoMachine(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

    QByteArray outgoingRequests() const override
    {
        const Call call(*m_script);
        ++m_script->listCalls;
        if (m_script->listFailure)
            throw *m_script->listFailure;
        QJsonArray requests;
        for (const QJsonObject &request : std::as_const(m_script->pending))
            requests.append(request);
        return QJsonDocument(requests).toJson(QJsonDocument::Compact);
    }

    void markRequestAsSent(const QString &requestId, RequestKind kind, const QByteArray &responseBody) override
    {
        const Call call(*m_script);
        if (m_script->markFailure)
            throw *m_script->markFailure;
        const Marked entry{requestId, kind, responseBody};
        m_script->marked.append(entry);
        m_script->pending.removeIf([&](const QJsonObject &request) {
            return request.value(QLatin1String("request_id")).toString() == requestId;
        });
        if (m_script->afterMark)
            m_script->afterMark(*m_script, entry);
    }

    QByteArray receiveSyncChanges(const QByteArray &, const QByteArray &) override { return unscripted(); }
    void setRoomAlgorithm(const QString &, const QString &) override { unscripted(); }
    void updateTrackedUsers(const QStringList &) override { unscripted(); }
    QByteArray missingSessions(const QStringList &) override { return unscripted(); }
    QByteArray shareRoomKey(const QString &, const QStringList &, const QByteArray &) override { return unscripted(); }
    QByteArray encrypt(const QString &, const QString &, const QByteArray &) override { return unscripted(); }
    QByteArray decryptRoomEvent(const QByteArray &, const QString &, const QByteArray &) override { return unscripted(); }
    QByteArray requestRoomKey(const QByteArray &, const QString &) override { return unscripted(); }
    QByteArray userDevices(const QString &, quint32) override { return unscripted(); }

    // Request objects as the engine writes them.
    static QJsonObject toDevice(const QString &id, const QString &eventType = QStringLiteral("m.room.encrypted"),
                                const QJsonObject &messages = {})
    {
        return {{"kind", int(RequestKind::ToDevice)}, {"request_id", id}, {"event_type", eventType}, {"body", messages}};
    }

private:
    // Notes where and alongside what one call runs (counted before the lock, which would hide an
    // overlap), then holds the lock for it.
    struct Call {
        explicit Call(Script &script) : script(script), running(noteStart(script)), lock(script.mutex)
        {
            script.threads.insert(QThread::currentThread());
        }
        ~Call() { --script.callsRunning; }
        static int noteStart(Script &script)
        {
            const int now = ++script.callsRunning;
            int most = script.mostCallsRunning;
            while (now > most && !script.mostCallsRunning.compare_exchange_weak(most, now)) {
            }
            return now;
        }
        Script &script;
        int running;
        std::lock_guard<std::mutex> lock;
    };

    QByteArray unscripted() const
    {
        throw EngineError(EngineError::Status::InvalidArgument, QStringLiteral("not scripted"));
    }

    std::shared_ptr<Script> m_script;
};
