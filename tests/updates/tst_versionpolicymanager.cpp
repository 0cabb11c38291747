/*
 * Drives VersionPolicyManager against a local HTTP server that plays the registrar, with bundle
 * values, consent, client id and secrets replaced by test ones. init() starts the server, points
 * the override variable at it and builds a manager; a test then scripts answers, runs check() and
 * looks at the request sent, the verdict, the terms version and the announcements recorded in
 * order. cleanup() takes it all down again, so each test function and each data row starts from
 * the same state. Tests that need consent or a client id set these first and build the manager
 * anew.
 */
#include "updates/VersionPolicyManager.h"

#include "core/BundleInfo.h"
#include "core/WireConstants.h"
#include "gateway/MatrixEnvironment.h"
#include "platform/FileSecretStore.h"
#include "platform/UserDefaults.h"
#include "telemetry/InstallIdentity.h"
#include "telemetry/TelemetryManager.h"

#include "AwaitTask.h"
#include "FakeRegistrar.h"
#include "LogCapture.h"
#include "RecordingAnalytics.h"
#include "TestHome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

using Action = VersionPolicyAction;

// QTest::addColumn() and QFETCH carry column values through QVariant, so these types must be known
// to the meta-type system.
Q_DECLARE_METATYPE(FakeHttpResponse)
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QVariantMap>)

char *toString(const VersionPolicyAction &action)
{
    // QCOMPARE finds this overload by the argument's type and prints the rendering when two
    // verdicts differ. QTest::toString() allocates the text, and QCOMPARE frees it.
    return QTest::toString(action.rendering());
}

namespace {

const QString clientId = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
// Has to match the manager's message for the gateway gate character for character, since the
// gate's verdict is compared as a whole.
const QString gatewayText = QStringLiteral(
    "This version of kestrel9 is no longer supported by the gateway. Please update to continue.");

// Returns a fresh map at each call, so a row can change one value and leave the others as they
// are. plainBody() holds the same values under the keys of the request; change both together.
QVariantMap bundle()
{
    return {
        {BundleInfo::identifierKey, QStringLiteral("org.example.k9")},
        {BundleInfo::shortVersionKey, QStringLiteral("2.4.0")},
        {BundleInfo::releaseChannelKey, QStringLiteral("beta")},
    };
}

// The body this build sends without a distinct id.
QJsonObject plainBody()
{
    return {{"app_id", "org.example.k9"},
            {"client_version", "2.4.0"},
            {"release_channel", "beta"},
            {"platform", "macos"}};
}

FakeHttpResponse answer(const QJsonObject &body)
{
    return FakeRegistrar::answer(200, body);
}

// An empty optional removes the key, which is a state of its own: rows below without the key still
// send the ids, while false holds both back.
void setConsent(std::optional<bool> enabled)
{
    if (enabled)
        UserDefaults::standard().setValue(TelemetryManager::collectionEnabledKey, *enabled);
    else
        UserDefaults::standard().remove(TelemetryManager::collectionEnabledKey);
}

} // namespace

class TestVersionPolicyManager : public QObject
{
    Q_OBJECT

    TestHome home;
    std::shared_ptr<RecordingAnalytics> analytics;
    std::unique_ptr<TelemetryManager> telemetry;
    std::unique_ptr<FakeRegistrar> registrar;
    // Members are destroyed in reverse order of declaration, so the manager goes before the
    // telemetry object it was built on, even when a test stops early.
    std::unique_ptr<VersionPolicyManager> policy;
    // What the manager announced, in order: "terms=<version|nil>" and "action=<rendering>", each
    // with the values it held at that moment.
    QStringList announcements;

    // A telemetry manager whose analytics client runs (with consent) or not, and a manager over it.
    void makePolicy(bool analyticsStarted)
    {
        policy.reset();
        analytics = std::make_shared<RecordingAnalytics>();
        telemetry = std::make_unique<TelemetryManager>(analytics, nullptr);
        telemetry->configureTelemetry(analyticsStarted ? std::optional(QJsonObject{{"analyticsApiKey", "K"}})
                                                       : std::optional<QJsonObject>());
        policy = std::make_unique<VersionPolicyManager>(*telemetry);
        announcements.clear();
        connect(policy.get(), &VersionPolicyManager::currentTermsVersionChanged, this, [this] {
            const std::optional<int> terms = policy->currentTermsVersion();
            announcements.append("terms=" + (terms ? QString::number(*terms) : QStringLiteral("nil")));
        });
        connect(policy.get(), &VersionPolicyManager::actionChanged, this,
                [this] { announcements.append("action=" + policy->action().rendering()); });
    }

    void check() { awaitTask(policy->checkVersionPolicy()); }

    FakeHttpRequest lastVersionRequest() const
    {
        const QList<FakeHttpRequest> requests = registrar->requests("POST", FakeRegistrar::versionPath);
        return requests.isEmpty() ? FakeHttpRequest() : requests.last();
    }

    QJsonObject lastVersionBody() const { return QJsonDocument::fromJson(lastVersionRequest().body).object(); }

private slots:
    void initTestCase()
    {
        // Puts a file in the test home in place of the secret store for the whole run, so client
        // ids written by the rows stay out of the user's own.
        SecretStore::overrideForTesting(std::make_shared<FileSecretStore>(home.path() + "/keyring"));
    }

    void cleanupTestCase() { SecretStore::overrideForTesting(nullptr); }

    void init()
    {
        BundleInfo::overrideForTesting(bundle());
        registrar = std::make_unique<FakeRegistrar>();
        QVERIFY(registrar->listen());
        // The address is known only once the server listens, so the variable is set after
        // listen(); the manager's requests then go to this server.
        qputenv(MatrixEnvironment::registrarOverrideVariable, registrar->baseUrl().toString().toUtf8());
        makePolicy(false);
    }

    void cleanup()
    {
        policy.reset();
        telemetry.reset();
        registrar.reset();
        qunsetenv(MatrixEnvironment::registrarOverrideVariable);
        // Consent, client id and device id outlast the objects, so they are removed here. A client
        // id left over would make the row "no client id yet" send the header.
        setConsent(std::nullopt);
        SecretStore::standard().removeAll(InstallIdentity::keychainService());
        UserDefaults::standard().remove(InstallIdentity::deviceIdKey);
        BundleInfo::resetForTesting();
    }

    void startsWithNoConstraint()
    {
        QCOMPARE(policy->action(), Action::ok());
        QCOMPARE(policy->currentTermsVersion(), std::optional<int>());
        QVERIFY(!policy->nagDismissed());
        QCOMPARE(policy->requestTimeout(), 60s);
    }

    // An unset consent means no stored key at all. The two ids follow different rules: the
    // distinct id also needs a started analytics client and 1 to 64 characters after trimming,
    // while the client id goes out whenever it is stored and consent is not false.
    void requestCarriesTheDistinctIdOnlyWithConsent_data()
    {
        QTest::addColumn<std::optional<bool>>("consent");
        QTest::addColumn<bool>("analyticsStarted");
        QTest::addColumn<bool>("clientIdStored");
        QTest::addColumn<QString>("distinctId");
        QTest::addColumn<std::optional<QString>>("sentDistinctId");
        QTest::addColumn<bool>("sendsClientId");

        const QString sixtyFour(64, u'a');
        QString accented;
        // An e and a combining accent are two code points but one character to the reader, so this
        // text has 128 code units and still counts as 64. A limit on QString::size() would drop
        // it.
        for (int i = 0; i < 64; ++i)
            accented += QStringLiteral("e\u0301");
        const auto none = std::optional<QString>();
        const auto unset = std::optional<bool>();

        QTest::newRow("consent never given either way")
            << unset << true << true << "person-1" << std::optional<QString>("person-1") << true;
        QTest::newRow("consent given") << std::optional(true) << true << true << "person-1"
                                       << std::optional<QString>("person-1") << true;
        QTest::newRow("id trimmed") << unset << true << true << " \t person-1 \r\n"
                                    << std::optional<QString>("person-1") << true;
        QTest::newRow("64 characters after trimming") << unset << true << true << "  " + sixtyFour + "\n"
                                                      << std::optional(sixtyFour) << true;
        QTest::newRow("65 characters") << unset << true << true << sixtyFour + "b" << none << true;
        QTest::newRow("64 characters of two code points each")
            << unset << true << true << accented << std::optional(accented) << true;
        QTest::newRow("white space only") << unset << true << true << " \n\t " << none << true;
        QTest::newRow("empty") << unset << true << true << "" << none << true;
        // Compare with the last row: here the client id is still sent, since only analytics is off
        // and consent was not refused.
        QTest::newRow("analytics not started") << unset << false << true << "person-1" << none << true;
        QTest::newRow("no client id yet") << std::optional(true) << false << false << "person-1" << none << false;
        QTest::newRow("consent withdrawn") << std::optional(false) << false << true << "person-1" << none << false;
    }

    void requestCarriesTheDistinctIdOnlyWithConsent()
    {
        QFETCH(std::optional<bool>, consent);
        QFETCH(bool, analyticsStarted);
        QFETCH(bool, clientIdStored);
        QFETCH(QString, distinctId);
        QFETCH(std::optional<QString>, sentDistinctId);
        QFETCH(bool, sendsClientId);

        setConsent(consent);
        if (clientIdStored)
            InstallIdentity::writeClientId(clientId);
        // init() built its manager before consent and client id were set, so one is built again
        // here. The next line makes sure analytics really is in the state the row asks for.
        makePolicy(analyticsStarted);
        QCOMPARE(telemetry->analyticsStarted(), analyticsStarted);
        analytics->distinct = distinctId;
        registrar->script("POST", FakeRegistrar::versionPath, {answer({{"action", "ok"}})});

        check();

        QCOMPARE(registrar->requests().size(), 1);
        const FakeHttpRequest request = lastVersionRequest();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/version"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // The header must be absent, not just empty, when no client id may be sent, so its
        // presence is tested before its value.
        QCOMPARE(request.headers.contains("x-client-id"), sendsClientId);
        if (sendsClientId)
            QCOMPARE(request.header("X-Client-Id"), clientId.toUtf8());
        QJsonObject expected = plainBody();
        if (sentDistinctId)
            expected.insert(analyticsDistinctIdKey, *sentDistinctId);
        QCOMPARE(QJsonDocument::fromJson(request.body).object(), expected);
    }

    // Only text counts as a channel: the number 7 falls back to "dev", but empty text is text and
    // is sent as it is. A missing identifier gives "" and a missing version "0", and no dictionary
    // at all acts like an empty one.
    void bodyTakesTheBundlesValues_data()
    {
        QTest::addColumn<std::optional<QVariantMap>>("dictionary");
        QTest::addColumn<QJsonObject>("expected");

        QVariantMap numberChannel = bundle();
        numberChannel.insert(BundleInfo::releaseChannelKey, 7);
        QVariantMap emptyChannel = bundle();
        emptyChannel.insert(BundleInfo::releaseChannelKey, QString());
        QJsonObject emptyChannelBody = plainBody();
        emptyChannelBody.insert("release_channel", "");
        QJsonObject devChannelBody = plainBody();
        devChannelBody.insert("release_channel", "dev");
        const QJsonObject bare{{"app_id", ""},
                               {"client_version", "0"},
                               {"release_channel", "dev"},
                               {"platform", "macos"}};

        QTest::newRow("all values") << std::optional(bundle()) << plainBody();
        QTest::newRow("channel is a number") << std::optional(numberChannel) << devChannelBody;
        QTest::newRow("channel is empty text") << std::optional(emptyChannel) << emptyChannelBody;
        QTest::newRow("no keys") << std::optional(QVariantMap()) << bare;
        QTest::newRow("no dictionary") << std::optional<QVariantMap>() << bare;
    }

    void bodyTakesTheBundlesValues()
    {
        QFETCH(std::optional<QVariantMap>, dictionary);
        QFETCH(QJsonObject, expected);

        setConsent(false);
        // The manager from init() stays in use, so the changed bundle shows only if the values are
        // read when the request is built.
        BundleInfo::overrideForTesting(dictionary);

        check();

        QCOMPARE(lastVersionBody(), expected);
    }

    void aTrailingSlashOfTheBaseIsCut()
    {
        // With the slash kept, the request target would be "//version".
        qputenv(MatrixEnvironment::registrarOverrideVariable, (registrar->baseUrl().toString() + "/").toUtf8());

        check();

        QCOMPARE(registrar->requests().size(), 1);
        QCOMPARE(registrar->requests().first().target, QByteArray("/version"));
    }

    // Rows down to "a whole number written with a fraction" are accepted answers and replace both
    // verdict and terms version. From "terms version as text" on, the answer is refused as a
    // whole, and both the gate and version 7 stay.
    void answers_data()
    {
        QTest::addColumn<FakeHttpResponse>("response");
        QTest::addColumn<Action>("expectedAction");
        QTest::addColumn<std::optional<int>>("expectedTerms");

        // Every row starts from a gateway gate over an earlier answer that named terms version 7.
        const Action gate = Action::forceUpgrade("3.0", std::nullopt, gatewayText);
        const auto terms = [](int version) { return std::optional(version); };
        const auto noTerms = std::optional<int>();
        const auto json = &FakeHttpResponse::json;

        // An accepted answer without a terms version clears the 7 from before; it does not keep
        // it.
        QTest::newRow("force_upgrade alone")
            << answer({{"action", "force_upgrade"}}) << Action::forceUpgrade({}, {}, {}) << noTerms;
        QTest::newRow("force_upgrade with a terms version")
            << answer({{"action", "force_upgrade"}, {"current_terms_version", 4}}) << Action::forceUpgrade({}, {}, {})
            << terms(4);
        QTest::newRow("force_upgrade with everything")
            << answer({{"action", "force_upgrade"},
                       {"min_version", "2.0"},
                       {"recommended", "2.1"},
                       {"message", "Please update"},
                       {"current_terms_version", 7}})
            << Action::forceUpgrade("2.0", "2.1", "Please update") << terms(7);
        QTest::newRow("recommend_upgrade drops the minimum")
            << answer({{"action", "recommend_upgrade"}, {"min_version", "1"}, {"recommended", "2"}})
            << Action::recommendUpgrade("2", {}) << noTerms;
        QTest::newRow("recommend_upgrade with a message")
            << answer({{"action", "recommend_upgrade"}, {"message", "New things"}, {"current_terms_version", 7}})
            << Action::recommendUpgrade({}, "New things") << terms(7);
        QTest::newRow("ok lifts the gate")
            << answer({{"action", "ok"}, {"current_terms_version", 7}}) << Action::ok() << terms(7);
        // An action the manager does not know, or a known one in other case, is read as ok and
        // lifts the gate.
        QTest::newRow("upgrade is ok") << answer({{"action", "upgrade"}, {"recommended", "9"}}) << Action::ok()
                                       << noTerms;
        QTest::newRow("FORCE_UPGRADE is ok") << answer({{"action", "FORCE_UPGRADE"}}) << Action::ok() << noTerms;
        QTest::newRow("empty action is ok") << answer({{"action", ""}}) << Action::ok() << noTerms;
        QTest::newRow("nulls are absent") << json(
            200,
            R"({"action":"force_upgrade","min_version":null,"recommended":null,"message":null,"current_terms_version":null})")
                                          << Action::forceUpgrade({}, {}, {}) << noTerms;
        QTest::newRow("other keys are ignored") << json(
            200, R"({"action":"recommend_upgrade","recommended":"3","extra":[1,{"a":2}],"current_terms_version":7})")
                                                << Action::recommendUpgrade("3", {}) << terms(7);
        // JSON has one number type, so 5.0 is the whole number 5 and passes; 4.5 below does not.
        QTest::newRow("a whole number written with a fraction")
            << json(200, R"({"action":"ok","current_terms_version":5.0})") << Action::ok() << terms(5);

        // The action is fine here, but one wrong type spoils the entire answer, so the ok does not
        // lift the gate.
        QTest::newRow("terms version as text")
            << answer({{"action", "ok"}, {"current_terms_version", "4"}}) << gate << terms(7);
        QTest::newRow("terms version with a fraction")
            << json(200, R"({"action":"ok","current_terms_version":4.5})") << gate << terms(7);
        // 1e12 is whole but larger than a 32-bit int can hold (2147483647).
        QTest::newRow("terms version out of range")
            << json(200, R"({"action":"ok","current_terms_version":1e12})") << gate << terms(7);
        QTest::newRow("message as a number")
            << answer({{"action", "force_upgrade"}, {"message", 3}}) << gate << terms(7);
        QTest::newRow("recommended as an object")
            << json(200, R"({"action":"recommend_upgrade","recommended":{"v":"2"}})") << gate << terms(7);
        // Unlike an unknown action, a missing one makes the answer invalid, so terms version 4 is
        // not taken either.
        QTest::newRow("no action") << answer({{"current_terms_version", 4}}) << gate << terms(7);
        QTest::newRow("null action") << json(200, R"({"action":null})") << gate << terms(7);
        QTest::newRow("action as a number") << answer({{"action", 1}}) << gate << terms(7);
        // The body is a valid ok, yet status 201 is refused like 500: being a success code is not
        // enough.
        QTest::newRow("status 201") << FakeRegistrar::answer(201, {{"action", "ok"}}) << gate << terms(7);
        QTest::newRow("status 204") << json(204, "") << gate << terms(7);
        QTest::newRow("status 500") << FakeRegistrar::answer(500, {{"action", "ok"}}) << gate << terms(7);
        QTest::newRow("not JSON") << json(200, "<html>ok</html>") << gate << terms(7);
        QTest::newRow("an array") << json(200, R"([{"action":"ok"}])") << gate << terms(7);
        QTest::newRow("empty body") << json(200, "") << gate << terms(7);
        QTest::newRow("dropped connection") << FakeHttpResponse::dropped() << gate << terms(7);
    }

    void answers()
    {
        QFETCH(FakeHttpResponse, response);
        QFETCH(Action, expectedAction);
        QFETCH(std::optional<int>, expectedTerms);

        // The two answers are served in order. After the first check the manager holds
        // recommend_upgrade and terms 7; the gate then replaces the verdict and leaves the 7. The
        // second check brings the row's answer.
        registrar->script(
            "POST", FakeRegistrar::versionPath,
            {answer({{"action", "recommend_upgrade"}, {"recommended", "9"}, {"current_terms_version", 7}}), response});
        check();
        policy->applyGatewayVersionGate("3.0", std::nullopt);
        const Action before = policy->action();
        // Drops what the setup announced. The log is captured only from here because the gate
        // writes a line of its own.
        announcements.clear();
        LogCapture log;

        check();

        QCOMPARE(policy->action(), expectedAction);
        QCOMPARE(policy->currentTermsVersion(), expectedTerms);
        QCOMPARE(policy->property("currentTermsVersion"), expectedTerms ? QVariant(*expectedTerms) : QVariant());
        // The terms version is stored before the verdict changes; each only when it really changes.
        QStringList expected;
        // For terms 4 with force_upgrade this gives "terms=4" and then the action. For "ok lifts
        // the gate" the 7 stays, so only the action is expected, and a refused answer expects
        // nothing.
        if (expectedTerms != std::optional(7))
            expected.append("terms=" + (expectedTerms ? QString::number(*expectedTerms) : QStringLiteral("nil")));
        if (expectedAction != before)
            expected.append("action=" + expectedAction.rendering());
        QCOMPARE(announcements, expected);
        QVERIFY2(log.messages().isEmpty(), qPrintable(log.messages().join('\n')));
    }

    void gatewayVersionGate_data()
    {
        QTest::addColumn<std::optional<QString>>("minVersion");
        QTest::addColumn<std::optional<QString>>("maxVersion");
        QTest::addColumn<QString>("line");

        const auto none = std::optional<QString>();
        QTest::newRow("no window") << none << none << "⬆️ gateway version gate min=nil max=nil";
        QTest::newRow("minimum only") << std::optional<QString>("2.0.0") << none
                                      << "⬆️ gateway version gate min=2.0.0 max=nil";
        QTest::newRow("maximum only") << none << std::optional<QString>("1.9")
                                      << "⬆️ gateway version gate min=nil max=1.9";
        QTest::newRow("both") << std::optional<QString>("2.0.0") << std::optional<QString>("3.0.0")
                              << "⬆️ gateway version gate min=2.0.0 max=3.0.0";
    }

    void gatewayVersionGate()
    {
        QFETCH(std::optional<QString>, minVersion);
        QFETCH(std::optional<QString>, maxVersion);
        QFETCH(QString, line);

        registrar->script("POST", FakeRegistrar::versionPath,
                          {answer({{"action", "recommend_upgrade"}, {"current_terms_version", 3}})});
        check();
        LogCapture log;

        policy->applyGatewayVersionGate(minVersion, maxVersion);

        // The minimum ends up in the verdict; the maximum shows only in the log line. Terms
        // version 3 from the check before stays, as the gate names none.
        QCOMPARE(policy->action(), Action::forceUpgrade(minVersion, std::nullopt, gatewayText));
        QCOMPARE(policy->currentTermsVersion(), std::optional(3));
        QCOMPARE(log.messages(), QStringList{line});
    }

    void theSameVerdictTwiceNotifiesOnce()
    {
        // The two calls differ only in the maximum, which is no part of the verdict, so the second
        // changes nothing to announce.
        policy->applyGatewayVersionGate(std::nullopt, std::nullopt);
        policy->applyGatewayVersionGate(std::nullopt, QString("4.0"));
        QCOMPARE(announcements.size(), 1);

        const FakeHttpResponse recommend = answer({{"action", "recommend_upgrade"}, {"recommended", "2"}});
        // The second recommend equals the first and is silent; the third differs by its message
        // and is announced, giving three entries in all. No answer names a terms version, so there
        // is no terms entry.
        registrar->script(
            "POST", FakeRegistrar::versionPath,
            {recommend, recommend, answer({{"action", "recommend_upgrade"}, {"recommended", "2"}, {"message", "m"}})});
        check();
        check();
        QCOMPARE(announcements.size(), 2);
        check();
        QCOMPARE(announcements,
                 (QStringList{"action=" + Action::forceUpgrade({}, {}, gatewayText).rendering(),
                              "action=" + Action::recommendUpgrade("2", {}).rendering(),
                              "action=" + Action::recommendUpgrade("2", "m").rendering()}));
    }

    void ofOverlappingChecksTheLastAnswerWins()
    {
        // The first request to arrive is answered last, whichever of the two checks sent it.
        registrar->script("POST", FakeRegistrar::versionPath,
                          {answer({{"action", "recommend_upgrade"}, {"recommended", "5"}}).delayedBy(300),
                           answer({{"action", "force_upgrade"}, {"current_terms_version", 2}})});

        QCoro::Task<> first = policy->checkVersionPolicy();
        QCoro::Task<> second = policy->checkVersionPolicy();
        awaitTask(std::move(first));
        awaitTask(std::move(second));

        QCOMPARE(registrar->requests().size(), 2);
        QCOMPARE(policy->action(), Action::recommendUpgrade("5", {}));
        QCOMPARE(policy->currentTermsVersion(), std::optional<int>());
        // The quick answer sets terms 2 and force_upgrade; about 300 ms later the slow one clears
        // the terms and sets recommend_upgrade. Answers apply in order of arrival, not of sending.
        QCOMPARE(announcements,
                 (QStringList{"terms=2", "action=" + Action::forceUpgrade({}, {}, {}).rendering(), "terms=nil",
                              "action=" + Action::recommendUpgrade("5", {}).rendering()}));
    }

    void aStalledRegistrarChangesNothing()
    {
        // Far shorter than the 5000 ms delay, so the check ends by timeout and the test does not
        // wait for the answer.
        policy->setRequestTimeoutForTesting(200ms);
        registrar->script("POST", FakeRegistrar::versionPath, {answer({{"action", "force_upgrade"}}).delayedBy(5000)});
        LogCapture log;

        check();

        QCOMPARE(registrar->requests().size(), 1);
        QCOMPARE(policy->action(), Action::ok());
        QVERIFY(announcements.isEmpty());
        QVERIFY(log.messages().isEmpty());
    }

    void anUnreachableRegistrarChangesNothing()
    {
        registrar->stop();

        check();

        QCOMPARE(policy->action(), Action::ok());
        QVERIFY(announcements.isEmpty());
    }

    void aManagerGoneBeforeTheAnswerIsLeftAlone()
    {
        registrar->script("POST", FakeRegistrar::versionPath, {answer({{"action", "force_upgrade"}}).delayedBy(200)});
        QCoro::Task<> pending = policy->checkVersionPolicy();
        // Waits until the request has reached the server, so the manager is destroyed while its
        // answer is pending, not before sending.
        QTRY_COMPARE(registrar->requests().size(), 1);

        policy.reset();

        // The task outlives its manager and must still finish; touching a member after the answer
        // would use a destroyed object.
        awaitTask(std::move(pending));
    }

    void theDismissedBannerStaysDismissed()
    {
        QSignalSpy spy(policy.get(), &VersionPolicyManager::nagDismissedChanged);
        policy->dismissNag();
        policy->dismissNag();
        QVERIFY(policy->nagDismissed());
        QCOMPARE(spy.size(), 1);

        // A new verdict does not bring the banner back.
        registrar->script("POST", FakeRegistrar::versionPath,
                          {answer({{"action", "recommend_upgrade"}, {"recommended", "3"}})});
        check();
        QVERIFY(policy->nagDismissed());
        QCOMPARE(spy.size(), 1);
    }
};

// This main gives an event loop without a display, which the network code and the timers need.
QTEST_GUILESS_MAIN(TestVersionPolicyManager)
#include "tst_versionpolicymanager.moc"
