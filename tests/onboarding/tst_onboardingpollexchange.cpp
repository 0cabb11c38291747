/*
 * Runs OnboardingPollExchange against a local HTTP server and a hand-driven clock, checking how it
 * fetches a poll and posts an answer. Before a test, init() starts the server, points the
 * registrar override at it and builds the exchange on the manual clock. Tests then queue a reply
 * or swap the server's behaviour, run the coroutine with awaitOutcome() or launch(), and read back
 * the recorded requests and the clock's sleeps. Environment, secret store, client id, bundle data
 * and consent are process-wide, so cleanup() has to clear them or one test's state would reach the
 * next.
 */
#include "onboarding/OnboardingPollExchange.h"

#include "core/BundleInfo.h"
#include "gateway/MatrixEnvironment.h"
#include "platform/FileSecretStore.h"
#include "platform/UserDefaults.h"
#include "telemetry/InstallIdentity.h"
#include "telemetry/TelemetryManager.h"

#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "OnboardingTestData.h"
#include "TestHome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace std::chrono_literals;
using OnboardingTestData::ended;
using OnboardingTestData::launch;
using OnboardingTestData::validPoll;

// Lets data columns hold an optional string, so a missing commit and an empty one stay two
// different values in the tables below.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// An attempt that finds nothing listening, where a status would be.
constexpr int refused = 0;

// Written through InstallIdentity and expected back unchanged in the X-Client-Id header, upper
// case included.
const QByteArray clientId = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

} // namespace

class TestOnboardingPollExchange : public QObject
{
    Q_OBJECT

    TestHome home;
    // Answers requests and records them; the record has to survive close() and listenAgain(),
    // because the retry test counts requests across both.
    std::unique_ptr<FakeHttpServer> registrar;
    // Declared before the exchange, which runs on its clock, so that member destruction also takes
    // the exchange down first.
    std::unique_ptr<ManualClock> time;
    // Built anew for each test, so no request or pending sleep carries over.
    std::unique_ptr<OnboardingPollExchange> exchange;

    // Tests call this again after init() has built the exchange, so the override must be read when
    // an endpoint is formed, not cached earlier.
    void pointRegistrarAt(const QString &base) { qputenv(MatrixEnvironment::registrarOverrideVariable, base.toUtf8()); }

    // Makes the registrar refuse connections, or answer with status `outcome`, from now on.
    bool serve(int outcome)
    {
        // Closing first covers both cases: a refused outcome just leaves the port shut, any other
        // one reopens it with a new handler.
        registrar->close();
        if (outcome == refused)
            return true;
        // The override still holds the address from init(), so the server has to come back on that
        // same address for a retry to find it.
        if (!registrar->listenAgain())
            return false;
        // The handler outlives this call, hence the capture of the status by value.
        registrar->setHandler([outcome](const FakeHttpRequest &) { return FakeHttpResponse::json(outcome, ""); });
        return true;
    }

    // Each request arms its own deadline on the clock, so deadlines count attempts, refused ones too.
    QList<ManualClock::Sleep> postAttempts() const { return time->asked(OnboardingPollExchange::responseTimeout); }

    // Sends one fixed answer, so tests vary just the text and the commit. It hands on the task
    // itself; callers wrap it in ended() before awaiting or launching it.
    QCoro::Task<> postFriend(const QString &text = QString(), std::optional<QString> commit = std::nullopt)
    {
        return exchange->postPollResponse(QStringLiteral("heard_from"), QStringLiteral("friend"), text, commit);
    }

private slots:
    void initTestCase()
    {
        // Keeps client ids in a file under the test's own home, away from the user's real keyring.
        SecretStore::overrideForTesting(std::make_shared<FileSecretStore>(home.path() + "/keyring"));
    }

    // Runs after the last cleanup(), which still needs the override to empty the right store.
    void cleanupTestCase() { SecretStore::overrideForTesting(nullptr); }

    void init()
    {
        // The order matters: the server must listen before its base URL is read, and the clock
        // must exist before the exchange takes it.
        registrar = std::make_unique<FakeHttpServer>();
        QVERIFY(registrar->listen());
        pointRegistrarAt(registrar->baseUrl().toString());
        time = std::make_unique<ManualClock>();
        exchange = std::make_unique<OnboardingPollExchange>(time->clock());
    }

    void cleanup()
    {
        // The exchange goes before the server it talks to. The clock stays until the next init()
        // replaces it, when no exchange uses it any more.
        exchange.reset();
        registrar.reset();
        qunsetenv(MatrixEnvironment::registrarOverrideVariable);
        BundleInfo::resetForTesting();
        SecretStore::standard().removeAll(InstallIdentity::keychainService());
        // Requests carry the id this process knows; the next test starts without one.
        InstallIdentity::forgetClientId();
        // Removes the key instead of writing false: "never set" and "withdrawn" give different
        // results in clientIdFollowsConsent().
        UserDefaults::standard().remove(TelemetryManager::collectionEnabledKey);
    }

    // A poll counts as usable when the status is exactly 200, the body is JSON, the version is a
    // number and heard_from has options. The commit may be absent.
    void fetchAcceptsOnlyAUsablePoll_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<std::optional<QString>>("commit");

        const auto none = std::optional<QString>();
        QTest::newRow("valid poll") << 200 << validPoll << true << std::optional<QString>("c0ffee1");
        // The quotes are part of the replaced text, so the body gets a JSON null and not the
        // string "null".
        QTest::newRow("commit null: no commit")
            << 200 << QByteArray(validPoll).replace(R"("c0ffee1")", "null") << true << none;
        // Swaps the whole pair for another key, which keeps the commas, and so the JSON, valid.
        QTest::newRow("no commit key") << 200 << QByteArray(validPoll).replace(R"("commit": "c0ffee1")", R"("x": 1)")
                                       << true << none;
        // Plants extra keys beside the version, a title and a kind, so tolerance is checked at
        // more than one place in the document.
        QTest::newRow("unknown keys ignored")
            << 200
            << QByteArray(validPoll)
                   .replace(R"("version": 3,)", R"("version": 3, "expected_app": [], "flags": {"a": 1},)")
                   .replace(R"("title": "Where)", R"("weight": 2, "title": "Where)")
                   .replace(R"("kind": "choice")", R"("kind": "choice", "emoji": "👋")")
            << true << std::optional<QString>("c0ffee1");
        QTest::newRow("version as text: invalid")
            << 200 << QByteArray(validPoll).replace(R"("version": 3)", R"("version": "1")") << false << none;
        QTest::newRow("no heard_from, only expected_app")
            << 200 << QByteArray(validPoll).replace(R"("heard_from")", R"("expected_app")") << false << none;
        // Written out by hand because the question itself must be present and well formed, with
        // just its option list empty.
        QTest::newRow("heard_from with empty options")
            << 200 << QByteArray(R"({"version": 1, "questions": {"heard_from": {"title": "T", "options": []}}})")
            << false << none;
        QTest::newRow("status 201") << 201 << validPoll << false << none;
        QTest::newRow("status 500") << 500 << validPoll << false << none;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << false << none;
        QTest::newRow("refused") << refused << QByteArray() << false << none;
    }

    void fetchAcceptsOnlyAUsablePoll()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);
        QFETCH(std::optional<QString>, commit);

        // The reply queued below then stays unused, and the request count at the end must be 0.
        if (status == refused)
            registrar->close();
        registrar->enqueue("GET", "/onboarding/poll", {FakeHttpResponse::json(status, body)});
        LogCapture log;

        // Two optionals are nested here: the outer one holds the finished task's result, the inner
        // one is empty when no usable poll came back.
        const auto poll = awaitOutcome(exchange->fetchPollConfig());

        QVERIFY(poll.finished);
        QCOMPARE(poll.value->has_value(), accepted);
        if (accepted) {
            QCOMPARE(poll.value.value()->commit, commit);
            QCOMPARE(poll.value.value()->heardFromQuestion()->options.size(), 2);
        }
        // One request even after a 500: unlike an answer, a fetch is not retried.
        QCOMPARE(registrar->requests().size(), status == refused ? 0 : 1);
        // A failed fetch must also stay silent, so the log is checked for every row.
        QVERIFY2(log.messages().isEmpty(), qPrintable(log.messages().join('\n')));
    }

    void endpointCutsOneTrailingSlash_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("path");

        QTest::newRow("no slash") << ""
                                  << "/onboarding/poll";
        QTest::newRow("one slash") << "/"
                                   << "/onboarding/poll";
        // A base ending in "//" loses one slash, and the path brings its own, which gives
        // "//onboarding/poll".
        QTest::newRow("two slashes: only one is cut") << "//"
                                                      << "//onboarding/poll";
    }

    void endpointCutsOneTrailingSlash()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, path);
        pointRegistrarAt(registrar->baseUrl().toString() + suffix);

        // With value_or() a missing endpoint becomes an empty URL, which fails the comparison
        // instead of being dereferenced.
        QCOMPARE(OnboardingPollExchange::endpoint(OnboardingPollExchange::pollPath).value_or(QUrl()),
                 QUrl(registrar->baseUrl().toString() + path));
    }

    void fetchIsOnePlainGet()
    {
        // The trailing slash makes the target check below cover the cut in a real request too. No
        // reply is queued, since only what was sent matters.
        pointRegistrarAt(registrar->baseUrl().toString() + "/");

        awaitOutcome(exchange->fetchPollConfig());

        QCOMPARE(registrar->requests().size(), 1);
        const FakeHttpRequest request = registrar->requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/onboarding/poll"));
        QVERIFY(request.body.isEmpty());
        QVERIFY(!request.headers.contains("content-type"));
    }

    void fetchGivesUpAfterThreeSeconds()
    {
        // The server holds its reply for 4 s, longer than the 3 s deadline, so the deadline has to
        // end the fetch.
        FakeHttpResponse late = FakeHttpResponse::json(200, validPoll);
        late.delayMs = 4000;
        registrar->enqueue("GET", "/onboarding/poll", {late});

        const auto poll = launch(exchange->fetchPollConfig());
        // Waits for both the request and the armed deadline; advancing the clock earlier could
        // pass the deadline before anything sleeps on it.
        QVERIFY(waitUntil([&] { return registrar->requests().size() == 1; }));
        QVERIFY(waitUntil([&] { return time->isPending(3s); }));
        QCOMPARE(time->pending(), QList<ManualClock::duration>{3s});
        QVERIFY(!poll->finished);

        time->advance(3s);

        QVERIFY(waitUntil([&] { return poll->finished; }));
        QVERIFY(!poll->value->has_value());
        QCOMPARE(time->now() - time->start(), ManualClock::duration(3s));
    }

    void responseBodyHasExactlyTheseKeys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("commit");
        QTest::addColumn<std::optional<QString>>("bundleId");
        QTest::addColumn<QJsonObject>("expected");

        // The four keys present in every body; answer_text and poll_commit join them when there is
        // something to send.
        const QJsonObject base{{"question_id", "heard_from"},
                               {"answer_id", "friend"},
                               {"platform", "ios"},
                               {"app_id", "com.example.k9"}};
        const auto none = std::optional<QString>();
        const auto bundle = std::optional<QString>("com.example.k9");
        // Returns a copy of base with the extras put in. insert() replaces an existing key, so
        // {"app_id", ""} blanks the identifier and adds no second entry.
        auto with = [base](const QJsonObject &extra) {
            QJsonObject object = base;
            for (auto it = extra.begin(); it != extra.end(); ++it)
                object.insert(it.key(), it.value());
            return object;
        };

        QTest::newRow("no text, no commit") << "" << none << bundle << base;
        QTest::newRow("text trimmed") << "  a podcast \n" << none << bundle << with({{"answer_text", "a podcast"}});
        QTest::newRow("blank text left out") << " \n\t " << none << bundle << base;
        QTest::newRow("commit") << "" << std::optional<QString>("c0ffee1") << bundle
                                << with({{"poll_commit", "c0ffee1"}});
        // Just a missing optional drops poll_commit; an empty string is sent as it is.
        QTest::newRow("empty commit is still a commit")
            << "" << std::optional<QString>("") << bundle << with({{"poll_commit", ""}});
        QTest::newRow("no bundle identifier") << "" << none << none << with({{"app_id", ""}});
    }

    void responseBodyHasExactlyTheseKeys()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, commit);
        QFETCH(std::optional<QString>, bundleId);
        QFETCH(QJsonObject, expected);
        // Without a bundle id the map stays empty but is still installed, so the lookup finds no
        // identifier at all.
        QVariantMap bundle;
        if (bundleId)
            bundle.insert(BundleInfo::identifierKey, *bundleId);
        BundleInfo::overrideForTesting(bundle);
        registrar->enqueue("POST", "/onboarding/response", {FakeHttpResponse::json(204, "")});

        QVERIFY(awaitOutcome(ended(postFriend(text, commit))).finished);

        QCOMPARE(registrar->requests().size(), 1);
        const FakeHttpRequest request = registrar->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/onboarding/response"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // Object equality ignores key order but fails on any missing or extra key.
        QCOMPARE(QJsonDocument::fromJson(request.body).object(), expected);
    }

    // Any of 200, 201 and 204 ends the exchange after one attempt. Where attempts is 1 the second
    // column is never applied, so its 0 does not mean a refusal there.
    void answerIsRetriedOnceAfterFiveSeconds_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<int>("attempts");

        QTest::newRow("204: delivered") << 204 << 0 << 1;
        QTest::newRow("200: delivered too") << 200 << 0 << 1;
        QTest::newRow("201: delivered too") << 201 << 0 << 1;
        QTest::newRow("500 then 204") << 500 << 204 << 2;
        QTest::newRow("500 twice") << 500 << 500 << 2;
        QTest::newRow("404 twice") << 404 << 404 << 2;
        QTest::newRow("refused twice") << refused << refused << 2;
        QTest::newRow("refused then 500") << refused << 500 << 2;
    }

    void answerIsRetriedOnceAfterFiveSeconds()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(int, attempts);
        LogCapture log;

        QVERIFY(serve(first));
        const auto post = launch(ended(postFriend(QStringLiteral("x"))));
        // Stops at whichever comes first, delivery or the 5 s pause. During the pause no attempt
        // is running, so the server can change its behaviour before the clock moves on.
        QVERIFY(waitUntil([&] { return post->finished || time->isPending(5s); }));
        if (attempts == 2) {
            QVERIFY(serve(second));
            time->advance(5s);
        }

        QVERIFY(waitUntil([&] { return post->finished; }));
        const QList<ManualClock::Sleep> sent = postAttempts();
        QCOMPARE(sent.size(), attempts);
        if (attempts == 2)
            QVERIFY(sent[1].askedAt - sent[0].askedAt >= OnboardingClock::duration(5s));
        // Refused attempts arm a deadline but never reach the server, so they are subtracted.
        // "refused then 500" gives 2 - 1 - 0 = 1 request, "refused twice" gives 2 - 1 - 1 = 0.
        QCOMPARE(registrar->requests().size(),
                 int(sent.size()) - int(first == refused) - int(attempts == 2 && second == refused));
        // Two failures end without a trace: no third request, nothing waiting, nothing logged.
        QVERIFY(waitUntil([&] { return time->pending().isEmpty(); }));
        QVERIFY2(log.messages().isEmpty(), qPrintable(log.messages().join('\n')));
    }

    // The id is sent unless consent was explicitly withdrawn: an unset choice still sends it, and
    // consent without a stored id sends nothing.
    void clientIdFollowsConsent_data()
    {
        QTest::addColumn<std::optional<bool>>("consent");
        QTest::addColumn<bool>("idStored");
        QTest::addColumn<bool>("sent");

        QTest::newRow("consent never set") << std::optional<bool>() << true << true;
        QTest::newRow("consent withdrawn") << std::optional(false) << true << false;
        QTest::newRow("no client id") << std::optional(true) << false << false;
    }

    void clientIdFollowsConsent()
    {
        QFETCH(std::optional<bool>, consent);
        QFETCH(bool, idStored);
        QFETCH(bool, sent);
        if (consent)
            UserDefaults::standard().setValue(TelemetryManager::collectionEnabledKey, *consent);
        if (idStored)
            InstallIdentity::writeClientId(QString::fromLatin1(clientId));
        registrar->enqueue("POST", "/onboarding/response", {FakeHttpResponse::json(204, "")});

        // No reply is queued for the GET and its result is dropped; the request is made for its
        // header.
        awaitOutcome(exchange->fetchPollConfig());
        awaitOutcome(ended(postFriend()));

        // Both requests go out either way; only the header depends on consent and the id.
        QCOMPARE(registrar->requests().size(), 2);
        // A header that was not sent is expected to read as an empty byte array.
        for (const FakeHttpRequest &request : registrar->requests())
            QCOMPARE(request.header("X-Client-Id"), sent ? clientId : QByteArray());
    }
};

// Network and timers need an event loop but no GUI, so the test runs without a display.
QTEST_GUILESS_MAIN(TestOnboardingPollExchange)
#include "tst_onboardingpollexchange.moc"
