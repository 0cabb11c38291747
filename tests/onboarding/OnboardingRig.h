#pragma once

#include "gateway/MatrixEnvironment.h"
#include "onboarding/OnboardingManager.h"
#include "platform/UserDefaults.h"
#include "telemetry/TelemetryManager.h"

#include "FakeHttpServer.h"
#include "ManualClock.h"
#include "OnboardingTestData.h"
#include "RecordingAnalytics.h"
#include "TelemetryReady.h"
#include "WaitUntil.h"

#include <QJsonObject>

#include <memory>

// An OnboardingManager as the onboarding tests drive it: recorded analytics, a manual clock, its own
// user defaults, and a local registrar that accepts every answer (204) and serves `pollAnswer` (a 500
// unless the test says otherwise). Tests derive from it next to QObject.
class OnboardingRig
{
protected:
    // False when the registrar cannot listen.
    bool setUpRig(const QString &defaultsFile)
    {
        analytics = std::make_shared<RecordingAnalytics>();
        telemetry = std::make_unique<TelemetryManager>(analytics, nullptr);
        configureTelemetryNow(*telemetry, QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        analytics->events.clear();

        time = std::make_unique<ManualClock>();
        pollAnswer = FakeHttpResponse::json(500, "");
        registrar = std::make_unique<FakeHttpServer>();
        registrar->setHandler([this](const FakeHttpRequest &request) {
            return request.method == "POST" ? FakeHttpResponse::json(204, "") : pollAnswer;
        });
        if (!registrar->listen())
            return false;
        qputenv(MatrixEnvironment::registrarOverrideVariable, registrar->baseUrl().toString().toUtf8());

        defaults = std::make_unique<UserDefaults>(defaultsFile);
        manager = std::make_unique<OnboardingManager>(*defaults, *telemetry, time->clock());
        return true;
    }

    // A fresh run whose poll has loaded.
    bool startWithPoll()
    {
        pollAnswer = FakeHttpResponse::json(200, OnboardingTestData::validPoll);
        manager->start();
        return waitUntil([&] { return manager->pollConfig().has_value(); });
    }

    QList<FakeHttpRequest> answersPosted() const { return registrar->requests("POST", "/onboarding/response"); }

    // Every answer reaches this test's registrar before the next test points the registrar elsewhere.
    bool tearDownRig()
    {
        const bool delivered = waitUntil(
            [&] { return answersPosted().size() >= analytics->named(QStringLiteral("onboarding_answer")).size(); });
        manager.reset();
        registrar.reset();
        telemetry.reset();
        qunsetenv(MatrixEnvironment::registrarOverrideVariable);
        return delivered;
    }

    std::shared_ptr<RecordingAnalytics> analytics;
    std::unique_ptr<TelemetryManager> telemetry;
    std::unique_ptr<FakeHttpServer> registrar;
    FakeHttpResponse pollAnswer;
    std::unique_ptr<ManualClock> time;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<OnboardingManager> manager;
};
