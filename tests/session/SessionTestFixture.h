#pragma once

// What the session's connection tests share: a homeserver's key endpoints on the fake gateway,
// an analytics client that records, and a session wired to fakes of its presence sources.

#include "foundation/AnalyticsClient.h"
#include "foundation/NonFatalReporter.h"
#include "foundation/TelemetryManager.h"
#include "gateway/MatrixCredentialStore.h"
#include "gateway/MatrixEnvironment.h"
#include "platform/BundleInfo.h"
#include "platform/UserDefaults.h"
#include "session/CryptoStoreKey.h"
#include "session/MatrixSession.h"

#include "AwaitTask.h"
#include "FakeApplicationActivity.h"
#include "FakeGateway.h"
#include "FakeRegistrar.h"
#include "FakeScreenLockMonitor.h"
#include "LogCapture.h"
#include "RecordingCrashReporting.h"
#include "TaskOutcome.h"
#include "WaitUntil.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <chrono>
#include <memory>

// Keeps every event it is handed, for the tests of the events the session records.
class RecordingAnalytics : public AnalyticsClient
{
public:
    struct Event {
        QString name;
        QVariantMap properties;
    };

    void setup(const Configuration &) override {}
    void registerSuperProperties(const QVariantMap &) override {}
    void unregisterSuperProperty(const QString &) override {}
    void identify(const QString &) override {}
    void capture(const QString &event, const QVariantMap &properties) override { events.append({event, properties}); }
    void screen(const QString &, const QVariantMap &) override {}
    QString distinctId() const override { return QStringLiteral("tester"); }
    void flush() override {}
    void reset() override {}
    void optIn() override {}
    void optOut() override {}
    void close() override {}
    QString libraryName() const override { return QStringLiteral("recording"); }

    QList<Event> named(const QString &name) const
    {
        QList<Event> found;
        for (const Event &event : events)
            if (event.name == name)
                found.append(event);
        return found;
    }

    QList<Event> events;
};

// The homeserver's key endpoints as the encryption engine uses them: uploaded device keys are
// kept per user and device and handed out again by key queries.
class FakeKeyServer
{
public:
    static inline const QString uploadPath = QStringLiteral("/_matrix/client/v3/keys/upload");
    static inline const QString queryPath = QStringLiteral("/_matrix/client/v3/keys/query");

    explicit FakeKeyServer(FakeGateway &gateway)
    {
        gateway.onRequest(QStringLiteral("POST"), uploadPath, [this](const FakeGatewayRequest &request) {
            const QJsonObject body = request.body.value_or(QJsonObject());
            const QJsonObject deviceKeys = body.value(QStringLiteral("device_keys")).toObject();
            if (!deviceKeys.isEmpty()) {
                const QString user = deviceKeys.value(QStringLiteral("user_id")).toString();
                QJsonObject devices = m_deviceKeys.value(user).toObject();
                devices.insert(deviceKeys.value(QStringLiteral("device_id")).toString(), deviceKeys);
                m_deviceKeys.insert(user, devices);
            }
            m_oneTimeKeys += body.value(QStringLiteral("one_time_keys")).toObject().size();
            ++uploads;
            return FakeGatewayReply::json(
                uploadStatus, QJsonObject{{QStringLiteral("one_time_key_counts"),
                                           QJsonObject{{QStringLiteral("signed_curve25519"), m_oneTimeKeys}}}});
        });
        gateway.onRequest(QStringLiteral("POST"), queryPath, [this](const FakeGatewayRequest &request) {
            QJsonObject found;
            const QJsonObject asked = request.body.value_or(QJsonObject()).value(QStringLiteral("device_keys")).toObject();
            for (auto it = asked.begin(); it != asked.end(); ++it)
                found.insert(it.key(), m_deviceKeys.value(it.key()).toObject());
            return FakeGatewayReply::json(200, QJsonObject{{QStringLiteral("device_keys"), found},
                                                           {QStringLiteral("failures"), QJsonObject()}});
        });
    }

    // The status keys uploads are answered with.
    int uploadStatus = 200;
    int uploads = 0;

    bool hasDeviceKeys(const QString &user, const QString &device) const
    {
        return m_deviceKeys.value(user).toObject().contains(device);
    }

private:
    QJsonObject m_deviceKeys;
    qint64 m_oneTimeKeys = 0;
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
        telemetry->configureTelemetry(QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        analytics->events.clear();

        gateway = std::make_unique<FakeGateway>();
        keys = std::make_unique<FakeKeyServer>(*gateway);
        registrar = std::make_unique<FakeRegistrar>();
        if (!gateway->listen() || !registrar->listen())
            return false;
        qputenv(MatrixEnvironment::registrarOverrideVariable, registrar->baseUrl().toString().toUtf8());

        session = newSession();
        log = std::make_unique<LogCapture>();
        return true;
    }

    std::unique_ptr<MatrixSession> newSession()
    {
        auto made = std::make_unique<MatrixSession>(MatrixSession::PresenceSources{&screen, &application});
        made->telemetry = telemetry.get();
        return made;
    }

    // Leaves nothing behind for the next test: no session, credentials, store or positions.
    void tearDown()
    {
        log.reset();
        session.reset();
        // The engine closes its store on a thread of its own; let it finish before the files go.
        QCoreApplication::processEvents();
        MatrixCredentialStore::deleteCredentials();
        MatrixSession::removeCryptoStore();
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

    void storeCredentials(const MatrixCredentialStore::Stored &stored) { MatrixCredentialStore::saveCredentials(stored); }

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

    // Connects with the stored credentials and waits until the session has connected and the
    // gateway has its "sync_start".
    bool connectStored()
    {
        awaitTask(session->connect());
        return session->connectionState() == ConnectionState::connected()
            && gateway->waitForFrames(QStringLiteral("sync_start"));
    }
};
