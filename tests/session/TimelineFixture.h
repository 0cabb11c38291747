#pragma once

// What the timeline tests share: a session on fake presence sources with an engine whose room
// keys the test hands out (and whose gateway answers every request), and a recorder of what the
// room models hear.

#include "telemetry/NonFatalReporter.h"
#include "session/CryptoEngine.h"
#include "session/CryptoStoreAccess.h"
#include "session/MatrixSession.h"
#include "session/ProcessedIdJournal.h"
#include "session/RoomDirectory.h"
#include "session/SyncPipeline.h"
#include "session/TimelineIntake.h"

#include "AwaitTask.h"
#include "FakeApplicationActivity.h"
#include "FakeScreenLockMonitor.h"
#include "LogCapture.h"
#include "RecordingCrashReporting.h"
#include "ScriptedCryptoMachine.h"
#include "TestGate.h"

#include <QFile>
#include <QSemaphore>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <memory>
#include <mutex>

// Decrypts an encrypted event whose "session_id" it holds a key for: the clear event is the
// content's "ciphertext" text. Counts decryptions and key requests. Calls come from the engine's
// executor thread.
class KeyedCryptoMachine : public ScriptedCryptoMachine
{
public:
    struct Keys {
        mutable std::mutex mutex;
        QSet<QString> sessions;
        QStringList keyRequests; // the session id of each request, in order
        std::atomic_int decryptions = 0;
        // While set, the next decryption signals `entered` and waits for `release` first.
        std::atomic_bool hold = false;
        QSemaphore entered;
        QSemaphore release;

        void add(const QString &session)
        {
            std::lock_guard lock(mutex);
            sessions.insert(session);
        }
        QStringList requests() const
        {
            std::lock_guard lock(mutex);
            return keyRequests;
        }
    };

    KeyedCryptoMachine(std::shared_ptr<Script> script, std::shared_ptr<Keys> keys)
        : ScriptedCryptoMachine(std::move(script))
        , m_keys(std::move(keys))
    { }

    QByteArray decryptRoomEvent(const QByteArray &eventJson, const QString &, const QByteArray &) override
    {
        ++m_keys->decryptions;
        if (m_keys->hold.exchange(false)) {
            m_keys->entered.release();
            m_keys->release.acquire();
        }
        const QJsonObject content = QJsonDocument::fromJson(eventJson).object().value("content").toObject();
        std::lock_guard lock(m_keys->mutex);
        if (!m_keys->sessions.contains(content.value("session_id").toString()))
            throw EngineError(EngineError::Status::MissingRoomKey, QStringLiteral("no room key"));
        return content.value("ciphertext").toString().toUtf8();
    }

    QByteArray requestRoomKey(const QByteArray &eventJson, const QString &) override
    {
        const QJsonObject content = QJsonDocument::fromJson(eventJson).object().value("content").toObject();
        std::lock_guard lock(m_keys->mutex);
        m_keys->keyRequests.append(content.value("session_id").toString());
        const QJsonObject request = toDevice("kr-" + QString::number(m_keys->keyRequests.size()), "m.room_key_request");
        return QJsonDocument(QJsonObject{{"cancellation", QJsonValue()}, {"key_request", request}}).toJson(QJsonDocument::Compact);
    }

private:
    std::shared_ptr<Keys> m_keys;
};

// Answers every request with 200 {}; while `gate` is set, each request waits for it first.
class AnsweringGateway : public GatewayRequesting
{
public:
    QStringList paths;
    std::shared_ptr<Gate> gate;

    QCoro::Task<Response> request(QString method, QString path, std::optional<QJsonObject>) override
    {
        paths.append(method + " " + path);
        if (const std::shared_ptr<Gate> held = gate)
            co_await GateAwaiter{held.get()};
        co_return Response{200, "{}"};
    }
};

// The timeline intake with its neighbours' parts replaced: the gap a limited timeline asks for
// comes from `gap`, and control events are recorded instead of being parsed.
class SeamedTimeline : public TimelineIntake
{
public:
    using TimelineIntake::TimelineIntake;

    QList<SyncEvent> gap;
    QStringList controlEvents; // "<room> <event id> <clear type or ->"

protected:
    QCoro::Task<QList<SyncEvent>> backfillGap(QString, std::optional<QString>) override { co_return QList<SyncEvent>(gap); }
    void handleControlEvent(const QString &roomId, const DecryptedRoomEvent &event) override
    {
        QString type = QStringLiteral("-");
        if (event.preparedClear && event.preparedClear->root.isObject())
            type = event.preparedClear->root.toObject().value("type").toString();
        controlEvents.append(roomId + " " + event.outer.eventId.value_or("nil") + " " + type);
    }
};

// What the room models heard, one line each: "open", "close", "<room> <id> live|late".
struct DeliveryRecorder {
    QStringList lines;
    QList<DecryptedRoomEvent> events;

    void attach(MatrixSession &session)
    {
        QObject::connect(&session, &MatrixSession::syncFrameBoundary, &session,
                         [this](bool opens) { lines.append(opens ? "open" : "close"); });
        QObject::connect(&session, &MatrixSession::roomEvent, &session,
                         [this](const QString &roomId, const DecryptedRoomEvent &event, bool live) {
                             lines.append(roomId + " " + event.outer.eventId.value_or("nil") + (live ? " live" : " late"));
                             events.append(event);
                         });
    }
    QStringList delivered() const
    {
        QStringList only;
        for (const QString &line : lines) {
            if (line != "open" && line != "close")
                only.append(line);
        }
        return only;
    }
};

struct TimelineFixture {
    static inline const QString user = QStringLiteral("@u:t");

    FakeScreenLockMonitor screen;
    FakeApplicationActivity application{true};
    std::shared_ptr<RecordingCrashReporting> crashReports = std::make_shared<RecordingCrashReporting>();
    std::shared_ptr<ScriptedCryptoMachine::Script> script;
    std::shared_ptr<KeyedCryptoMachine::Keys> keys;
    std::shared_ptr<AnsweringGateway> gateway;
    std::unique_ptr<MatrixSession> session;
    SeamedTimeline *timeline = nullptr;
    DeliveryRecorder delivered;
    std::unique_ptr<LogCapture> log;
    std::chrono::system_clock::time_point reporterNow;

    void setUp()
    {
        qunsetenv("KESTREL9_VERBOSE");
        NonFatalReporter::shared().setClient(crashReports);
        NonFatalReporter::shared().setClock([this] { return reporterNow += std::chrono::hours(2); });
        crashReports->clear();
        script = std::make_shared<ScriptedCryptoMachine::Script>();
        keys = std::make_shared<KeyedCryptoMachine::Keys>();
        gateway = std::make_shared<AnsweringGateway>();
        MatrixSession::Options options;
        options.makeTimeline = [this](TimelineIntake::Parts parts) {
            auto made = std::make_unique<SeamedTimeline>(parts);
            timeline = made.get();
            return made;
        };
        session = std::make_unique<MatrixSession>(MatrixSession::PresenceSources{&screen, &application},
                                                  std::move(options));
        session->setUserId(user);
        delivered = DeliveryRecorder();
        delivered.attach(*session);
        log = std::make_unique<LogCapture>();
        QFile::remove(ProcessedIdJournal::processedIdJournalURL(user));
    }

    void tearDown()
    {
        log.reset();
        session.reset();
        QCoreApplication::processEvents();
    }

    // Puts an engine on the keyed machine in use.
    std::shared_ptr<CryptoEngine> useEngine()
    {
        auto machineScript = script;
        auto machineKeys = keys;
        auto engine = std::make_shared<CryptoEngine>(
            user, QStringLiteral("DEV"), QString(), gateway,
            [machineScript, machineKeys](const QString &, const QString &, const QString &) {
                return std::make_unique<KeyedCryptoMachine>(machineScript, machineKeys);
            });
        session->cryptoStore().setCrypto(engine);
        return engine;
    }

    // Processes `room` as a frame of the current generation would.
    bool process(const SyncRoom &room, QSet<QString> &alreadyProcessed, StatusCollapseTable &collapse)
    {
        return awaitTask(session->timeline().processRoom(room, alreadyProcessed,
                                                         session->syncPipeline().syncGeneration(), collapse));
    }
    bool process(const SyncRoom &room)
    {
        QSet<QString> alreadyProcessed = session->timeline().seenEventIds();
        StatusCollapseTable collapse;
        return process(room, alreadyProcessed, collapse);
    }

    // The lines of the user's journal file; none when it does not exist.
    static QStringList journalLines(const std::optional<QString> &userId = user)
    {
        QFile file(ProcessedIdJournal::processedIdJournalURL(userId));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    static QSet<QString> journalSet(const std::optional<QString> &userId = user)
    {
        const QStringList lines = journalLines(userId);
        return QSet<QString>(lines.cbegin(), lines.cend());
    }

    static SyncEvent event(const QJsonObject &object) { return *SyncEvent::parseSyncEvent(object); }

    static SyncEvent plain(const QString &eventId, const QString &type = QStringLiteral("m.room.message"),
                           std::optional<qint64> ts = std::nullopt, const QString &sender = QStringLiteral("@p:t"))
    {
        QJsonObject object{{"type", type}, {"event_id", eventId}, {"sender", sender},
                           {"content", QJsonObject{{"body", eventId}}}};
        if (ts)
            object.insert("origin_server_ts", *ts);
        return event(object);
    }

    // An encrypted event of megolm session `megolmSession` whose clear event is of `clearType`.
    static SyncEvent encrypted(const QString &eventId, const QString &megolmSession,
                               const QString &clearType = QStringLiteral("m.room.message"))
    {
        const QJsonObject clear{{"type", clearType}, {"content", QJsonObject{{"body", "clear " + eventId}}}};
        return event({{"type", "m.room.encrypted"}, {"event_id", eventId}, {"sender", "@p:t"},
                      {"content", QJsonObject{{"algorithm", "m.megolm.v1.aes-sha2"}, {"session_id", megolmSession},
                                              {"ciphertext", QString::fromUtf8(QJsonDocument(clear).toJson(QJsonDocument::Compact))}}}});
    }

    static SyncRoom room(const QString &id, const QList<SyncEvent> &timeline)
    {
        SyncRoom made;
        made.id = id;
        made.timeline = timeline;
        return made;
    }
};
