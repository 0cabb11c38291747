#pragma once

// What the session's connection tests share: an analytics client that records, and a session
// wired to fakes of its presence sources, the gateway, the homeserver's key endpoints and the registrar.

#include "telemetry/NonFatalReporter.h"
#include "telemetry/TelemetryManager.h"
#include "gateway/MatrixCredentialStore.h"
#include "gateway/MatrixEnvironment.h"
#include "core/BundleInfo.h"
#include "platform/UserDefaults.h"
#include "session/CryptoStoreAccess.h"
#include "session/CryptoStoreKey.h"
#include "session/GatewayConnection.h"
#include "session/MatrixSession.h"
#include "session/RoomDirectory.h"
#include "session/SyncPipeline.h"

#include "AwaitTask.h"
#include "FakeApplicationActivity.h"
#include "FakeGateway.h"
#include "FakeKeyServer.h"
#include "FakeRegistrar.h"
#include "FakeScreenLockMonitor.h"
#include "LogCapture.h"
#include "RecordingAnalytics.h"
#include "RecordingCrashReporting.h"
#include "StoredCredentials.h"
#include "TaskOutcome.h"
#include "TelemetryReady.h"
#include "WaitUntil.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>

// Stands in for the boot clock's sleep of the reconnect back-off: records each delay and goes on
// at once, or, while `hold` is set, waits until cancelled. Outlives the sessions it is given to.
struct BackoffRecorder {
    QList<std::chrono::seconds> waits;
    // Waits that have ended.
    int ended = 0;
    // Runs as each wait begins (the attempt it precedes comes after).
    std::function<void()> onWait;
    bool hold = false;

    std::function<QCoro::Task<bool>(BootClock::duration, CancelToken)> sleep()
    {
        return [this](BootClock::duration delay, CancelToken token) { return wait(this, delay, token); };
    }

    static QCoro::Task<bool> wait(BackoffRecorder *self, BootClock::duration delay, CancelToken token)
    {
        self->waits.append(std::chrono::duration_cast<std::chrono::seconds>(delay));
        if (self->onWait)
            self->onWait();
        const bool passed = self->hold ? co_await BootClock::sleep(std::chrono::hours(1), token) : !token.isCancelled();
        ++self->ended;
        co_return passed;
    }
};

// A session, a fake gateway acting as the homeserver, a fake registrar and recorders for the log,
// analytics and non-fatal reports. One per test function (init/cleanup).
struct SessionFixture {
    static inline const QString user = FakeGateway::defaultUserId;
    static inline const QString device = FakeGateway::defaultDeviceId;
    static inline const QString token = QStringLiteral("syt_token_9f8e");

    std::shared_ptr<RecordingCrashReporting> crashReports = std::make_shared<RecordingCrashReporting>();
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    std::unique_ptr<TelemetryManager> telemetry;
    std::unique_ptr<FakeGateway> gateway;
    std::unique_ptr<FakeKeyServer> keys;
    std::unique_ptr<FakeRegistrar> registrar;
    FakeScreenLockMonitor screen;
    FakeApplicationActivity application{true};
    std::unique_ptr<MatrixSession> session;
    std::unique_ptr<LogCapture> log;
    std::chrono::system_clock::time_point reporterNow;

    bool setUp()
    {
        BundleInfo::overrideForTesting(QVariantMap{{BundleInfo::shortVersionKey, "1.0"}});
        NonFatalReporter::shared().setClient(crashReports);
        // Every test may report the same error again: a clock that jumps past the hourly limit.
        NonFatalReporter::shared().setClock([this] { return reporterNow += std::chrono::hours(2); });

        telemetry = std::make_unique<TelemetryManager>(analytics, nullptr);
        configureTelemetryNow(*telemetry, QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        analytics->events.clear();

        gateway = std::make_unique<FakeGateway>();
        keys = std::make_unique<FakeKeyServer>();
        keys->attach(*gateway, user, device);
        registrar = std::make_unique<FakeRegistrar>();
        if (!gateway->listen() || !registrar->listen())
            return false;
        qputenv(MatrixEnvironment::registrarOverrideVariable, registrar->baseUrl().toString().toUtf8());

        session = newSession();
        log = std::make_unique<LogCapture>();
        return true;
    }

    // A session on the fixture's fakes and telemetry; `options` may shorten its intervals.
    std::unique_ptr<MatrixSession> newSession(MatrixSession::Options options = {})
    {
        options.telemetry = telemetry.get();
        return std::make_unique<MatrixSession>(MatrixSession::PresenceSources{&screen, &application}, std::move(options));
    }

    // A control channel of `Channel`'s kind beside the session's own, on the session's parts: it
    // has its own pairing and command error, and tests replace how it sends.
    template <typename Channel>
    std::unique_ptr<Channel> newChannel()
    {
        MatrixSession &s = *session;
        return std::make_unique<Channel>(s.connection(), s.cryptoStore(), s.roomDirectory(), s.sessions(),
                                         [&s]() -> TelemetryManager & { return s.telemetryManager(); });
    }

    // Leaves nothing behind for the next test: no session, credentials, store or positions.
    void tearDown()
    {
        log.reset();
        session.reset();
        // The engine closes its store on a thread of its own; let it finish before the files go.
        QCoreApplication::processEvents();
        awaitTask(MatrixCredentialStore::deleteCredentials());
        awaitTask(CryptoStoreAccess::removeCryptoStore());
        for (const QString &key : UserDefaults::standard().keysWithPrefix(QStringLiteral("kestrel9.")))
            UserDefaults::standard().remove(key);
        registrar.reset();
        keys.reset();
        gateway.reset();
        telemetry.reset();
        crashReports->clear();
        BundleInfo::resetForTesting();
    }

    MatrixCredentialStore::Stored credentials(const QString &userId = user, const QString &deviceId = device) const
    {
        return {token, userId, deviceId, gateway->url().toString()};
    }

    void storeCredentials(const MatrixCredentialStore::Stored &stored) { saveCredentialsNow(stored); }

    static QString cryptoStorePath()
    {
        return MatrixEnvironment::storeDirectory(MatrixEnvironment::SearchPathDirectory::ApplicationSupport,
                                                 QStringLiteral("matrix-crypto"));
    }

    // The "t" of every frame the gateway received on `connection`, in order.
    QStringList frameTypes(int connection = -1) const
    {
        QStringList types;
        for (const QJsonObject &frame : gateway->connection(connection).frames)
            types.append(frame.value(QStringLiteral("t")).toString());
        return types;
    }

    QStringList reportSites() const
    {
        QStringList sites;
        for (const auto &report : crashReports->reports())
            sites.append(report.site());
        return sites;
    }

    // Key uploads are answered with `status` from now on.
    void answerKeyUploadsWith(int status)
    {
        gateway->onRequest(QStringLiteral("POST"), QStringLiteral("/_matrix/client/v3/keys/upload"),
                           [status](const FakeGatewayRequest &) { return FakeGatewayReply::json(status, QJsonObject()); });
    }

    // Connects with the stored credentials and waits until the session has connected and the
    // gateway has its "sync_start".
    bool connectStored()
    {
        awaitTask(session->connectGateway());
        return session->connectionState() == ConnectionState::connected()
            && gateway->waitForFrames(QStringLiteral("sync_start"));
    }
};
