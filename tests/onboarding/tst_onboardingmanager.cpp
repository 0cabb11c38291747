/*
 * Tests the onboarding manager without any view, by calling what the screens would call and
 * checking the step, the analytics events, the stored flags and the requests the fake registrar
 * receives. Clock time moves just when a test advances it, so a poll load that spans 45 s runs in
 * moments, but each test must first wait until the load is really sleeping. Requests still travel
 * asynchronously, which is why their effects are awaited with waitUntil(). A new rig per data row
 * keeps settings, events and request counts apart.
 */
#include "onboarding/OnboardingManager.h"

#include "gateway/MatrixEnvironment.h"
#include "platform/FileSecretStore.h"
#include "platform/UserDefaults.h"
#include "telemetry/TelemetryManager.h"

#include "FakeHttpServer.h"
#include "ManualClock.h"
#include "OnboardingRig.h"
#include "OnboardingTestData.h"
#include "RecordingAnalytics.h"
#include "TestHome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;
using OnboardingTestData::validPoll;
using Step = OnboardingManager::Step;
using ConnectChoice = OnboardingManager::ConnectChoice;
using InstallMethod = OnboardingManager::InstallMethod;

// Test data columns are stored by meta type, so the optionals used as columns in completion_data()
// and answers_data() are declared here.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<OnboardingManager::ConnectChoice>)

class TestOnboardingManager : public QObject, private OnboardingRig
{
    Q_OBJECT

    TestHome home;
    // Raised by init() for each data row, giving every row its own settings file. Stored flags
    // decide how start() behaves, so a shared file would make rows depend on their order.
    int testNumber = 0;
    // The clock's time at each poll request.
    QList<ManualClock::time_point> pollTimes;

    // Counts requests as the registrar received them, whatever it answered, so failed attempts are
    // included.
    int polls() const { return int(registrar->requests("GET", "/onboarding/poll").size()); }

    // Returns the full property maps, so tests can also check that a key is absent, which several
    // of them do for optional properties.
    QList<QVariantMap> recorded(const QString &event) const
    {
        QList<QVariantMap> properties;
        for (const RecordingAnalytics::Event &entry : analytics->named(event))
            properties.append(entry.properties);
        return properties;
    }

    // The steps reported as viewed, in order.
    QStringList viewed() const
    {
        // Covers all runs within one test, since resetting the manager leaves the recorded events
        // in place.
        QStringList steps;
        for (const QVariantMap &properties : recorded(QStringLiteral("onboarding_step_viewed")))
            steps.append(properties.value(QStringLiteral("step")).toString());
        return steps;
    }

    // Drives the clock through the poll load's waits until it has a poll or gives up.
    bool runPollLoadToEnd()
    {
        // Ten attempts have nine waits between them, so 20 rounds are more than a whole load
        // takes. Running out of them means that the load neither succeeded nor gave up.
        for (int rounds = 0; rounds < 20; ++rounds) {
            // The clock may move only once the load sleeps; advancing earlier would be lost on a
            // wait that has not begun. The 5 s tell this wait from the 3 s one that is pending
            // while a request is out.
            if (!waitUntil([&] { return manager->pollConfig() || manager->pollUnavailable() || time->isPending(5s); }))
                return false;
            if (manager->pollConfig() || manager->pollUnavailable())
                return true;
            time->advance(5s);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        SecretStore::overrideForTesting(std::make_shared<FileSecretStore>(home.path() + "/keyring"));
    }

    void cleanupTestCase() { SecretStore::overrideForTesting(nullptr); }

    void init()
    {
        QVERIFY(setUpRig(home.path() + QStringLiteral("/defaults-%1.ini").arg(++testNumber)));
        // One test object runs all tests, so times left by the previous row have to be dropped.
        pollTimes.clear();
        // Connected after setUpRig() because the registrar belongs to the rig. Just GET requests
        // are noted, which leaves out the posted answers.
        connect(registrar.get(), &FakeHttpServer::requestReceived, this, [this](const FakeHttpRequest &request) {
            if (request.method == "GET")
                pollTimes.append(time->now());
        });
    }

    void cleanup() { QVERIFY(tearDownRig()); }

    // Fixes the exact strings of the steps and choices, which also appear in analytics events.
    // Each value must convert there and back, and unknown or differently cased text must give no
    // value instead of a default.
    void rawValues()
    {
        QStringList steps;
        for (Step step : OnboardingManager::allSteps()) {
            steps.append(OnboardingManager::rawValue(step));
            QCOMPARE(OnboardingManager::stepFromRawValue(steps.last()), step);
        }
        // Compares order as well as spelling, so adding, moving or renaming a step has to be
        // reflected here.
        QCOMPARE(steps,
                 QStringList({"notif_explainer", "notif_blocked", "poll_source", "connect_hub", "connect_device",
                              "install_chooser", "install_chat", "install_ssh", "poll_expected", "team_offer"}));
        QCOMPARE(OnboardingManager::stepFromRawValue("Poll_Source"), std::nullopt);

        for (auto choice :
             {ConnectChoice::OtherDevice, ConnectChoice::HasAgent, ConnectChoice::Neither, ConnectChoice::DontKnow})
            QCOMPARE(OnboardingManager::connectChoiceFromRawValue(OnboardingManager::rawValue(choice)), choice);
        QCOMPARE(OnboardingManager::rawValue(ConnectChoice::DontKnow), QStringLiteral("dont_know"));
        QCOMPARE(OnboardingManager::connectChoiceFromRawValue("maybe"), std::nullopt);
        QCOMPARE(OnboardingManager::installMethodFromRawValue("ssh"), InstallMethod::SSH);
        QCOMPARE(OnboardingManager::installMethodFromRawValue("chat"), InstallMethod::Chat);
        QCOMPARE(OnboardingManager::installMethodFromRawValue("telnet"), std::nullopt);
    }

    // A second start() during a run must change nothing: no new start time, no step signal, no
    // repeated view and no second poll load.
    void freshRunBeginsOnce()
    {
        manager->start();

        QCOMPARE(manager->step(), Step::PollSource);
        QVERIFY(manager->started());
        QVERIFY(!manager->connectOnly());
        QVERIFY(!manager->limitedHub());
        QVERIFY(!manager->completionFired());
        // Reported although the step did not change.
        QCOMPARE(viewed(), QStringList{"poll_source"});
        // Makes sure the first attempt is over and the load is in its pause before the clock
        // moves.
        QVERIFY(waitUntil([&] { return polls() == 1 && time->isPending(5s); }));

        // Without this second a restarted run would have the same start time as the first one, and
        // the startedAt() check below could not tell them apart.
        time->advance(1s);
        QSignalSpy stepChanges(manager.get(), &OnboardingManager::stepChanged);
        manager->start();

        QCOMPARE(viewed(), QStringList{"poll_source"});
        QCOMPARE(manager->startedAt(), time->start());
        QCOMPARE(stepChanges.size(), 0);
        // A second load would ask at once; the first one is still waiting out its 5 s.
        QVERIFY(!waitUntil([&] { return polls() > 1; }, 200));
    }

    // The rows differ in whether the source question was answered before the load gives up, which
    // decides if the poll counts as skipped.
    void pollThatNeverLoads_data()
    {
        QTest::addColumn<bool>("answeredFirst");

        QTest::newRow("user still on the source question") << false;
        QTest::newRow("user already answered") << true;
    }

    void pollThatNeverLoads()
    {
        QFETCH(bool, answeredFirst);
        manager->start();
        // Answering moves on to ConnectHub at once while the poll load goes on in the background.
        if (answeredFirst)
            manager->answerHeardFrom(QStringLiteral("friend"));
        QSignalSpy unavailable(manager.get(), &OnboardingManager::pollUnavailableChanged);

        QVERIFY(runPollLoadToEnd());

        QCOMPARE(polls(), OnboardingManager::maxPollAttempts);
        QCOMPARE(pollTimes.size(), 10);
        // Attempts fall at 0, 5, 10 and so on up to 45 s: ten requests with nine gaps of 5 s. The
        // manager gives up right after the last one, without another pause.
        for (qsizetype i = 1; i < pollTimes.size(); ++i)
            QCOMPARE(pollTimes[i] - pollTimes[i - 1], ManualClock::duration(5s));
        QCOMPARE(pollTimes.last() - time->start(), ManualClock::duration(45s));
        QVERIFY(manager->pollUnavailable());
        QCOMPARE(unavailable.size(), 1);
        // The user still on the question is moved on by the giving up, and the other one was
        // already here. Either way the hub is reported just once.
        QCOMPARE(manager->step(), Step::ConnectHub);
        QCOMPARE(manager->pollSkipped(), !answeredFirst);
        QCOMPARE(viewed(), QStringList({"poll_source", "connect_hub"}));
        QVERIFY(waitUntil([&] { return time->pending().isEmpty(); }));

        manager->chooseConnect(ConnectChoice::HasAgent);

        // value(0) gives an empty map if no event was recorded, so the checks below fail instead
        // of reading past the end of the list.
        const QVariantMap completed = recorded("onboarding_completed").value(0);
        QCOMPARE(completed.value("heard_from").toString(),
                 answeredFirst ? QStringLiteral("friend") : QStringLiteral("unknown"));
        // The property is left out when the poll was not skipped, not sent as false.
        QCOMPARE(completed.contains("poll_skipped"), !answeredFirst);
        if (!answeredFirst)
            QCOMPARE(completed.value("poll_skipped"), QVariant(true));
    }

    void pollLoadStopsAtTheFirstPoll()
    {
        // Two kinds of useless answer come before the good one: a server error and a successful
        // response without a poll in it. Both must lead to another attempt, which makes three
        // requests in all.
        registrar->enqueue("GET", "/onboarding/poll",
                           {FakeHttpResponse::json(500, ""), FakeHttpResponse::json(200, "{}"),
                            FakeHttpResponse::json(200, validPoll)});
        manager->start();

        QVERIFY(runPollLoadToEnd());

        QCOMPARE(polls(), 3);
        QCOMPARE(manager->pollConfig(), PollConfig::fromJson(validPoll));
        QVERIFY(!manager->pollUnavailable());
        QCOMPARE(manager->step(), Step::PollSource);
        // With nothing pending on the clock, the load has ended and no fourth attempt is waiting.
        QVERIFY(waitUntil([&] { return time->pending().isEmpty(); }));
    }

    // The rows sit on the limits of the duration buckets. A limit belongs to the upper bucket:
    // 29.9 s is still "0_30s", while exactly 30 s is "30s_2m".
    void completion_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<std::optional<ConnectChoice>>("choice");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("choiceWord");

        const auto neither = std::optional(ConnectChoice::Neither);
        QTest::newRow("29.9 s") << 29.9 << neither << "0_30s"
                                << "neither";
        QTest::newRow("30 s") << 30.0 << neither << "30s_2m"
                              << "neither";
        QTest::newRow("120 s") << 120.0 << neither << "2m_10m"
                               << "neither";
        QTest::newRow("600 s") << 600.0 << std::optional(ConnectChoice::OtherDevice) << "10m_plus"
                               << "other_device";
        // An empty choice makes the test complete the run directly, and the event must then say
        // "unknown".
        QTest::newRow("no choice made") << 1.0 << std::optional<ConnectChoice>() << "0_30s"
                                        << "unknown";
    }

    void completion()
    {
        QFETCH(double, seconds);
        QFETCH(std::optional<ConnectChoice>, choice);
        QFETCH(QString, bucket);
        QFETCH(QString, choiceWord);
        // Set before the run so that the end of the test can show that completing it removes the
        // flag.
        defaults->setValue(OnboardingManager::forceNextKey, true);
        QVERIFY(startWithPoll());
        // The row's seconds may have a fraction, so they go through a floating-point duration and
        // are cut to the clock's own ticks.
        time->advance(std::chrono::duration_cast<ManualClock::duration>(std::chrono::duration<double>(seconds)));

        if (choice)
            manager->chooseConnect(*choice);
        else
            manager->completeOnboarding();

        const QList<QVariantMap> completed = recorded("onboarding_completed");
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed[0].value("duration_bucket").toString(), bucket);
        QCOMPARE(completed[0].value("connect_choice").toString(), choiceWord);
        QCOMPARE(completed[0].value("heard_from").toString(), QStringLiteral("unknown"));
        // The poll was loaded here, so an unanswered question gives "unknown" as the source
        // without counting as a skipped poll.
        QVERIFY(!completed[0].contains("poll_skipped"));
        QVERIFY(manager->completionFired());
        QCOMPARE(defaults->boolean(OnboardingManager::completedKey), true);
        QVERIFY(!defaults->contains(OnboardingManager::forceNextKey));
    }

    // The first connect choice completes the run. Going back and choosing differently changes the
    // manager's choice and step but neither sends a second event nor alters the first.
    void completionIsRecordedOncePerRun()
    {
        manager->start();
        manager->chooseConnect(ConnectChoice::OtherDevice);
        QCOMPARE(manager->step(), Step::ConnectDevice);
        manager->goBack();
        manager->chooseConnect(ConnectChoice::HasAgent);

        QCOMPARE(manager->connectChoice(), ConnectChoice::HasAgent);
        QCOMPARE(manager->step(), Step::InstallChooser);
        const QList<QVariantMap> completed = recorded("onboarding_completed");
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed[0].value("connect_choice").toString(), QStringLiteral("other_device"));
    }

    // With both flags stored the completed one decides: the run begins at the hub as connect-only
    // and counts as already completed. Its choice therefore records nothing.
    void returningRun()
    {
        defaults->setValue(OnboardingManager::completedKey, true);
        defaults->setValue(OnboardingManager::forceNextKey, true);

        manager->start();

        QCOMPARE(manager->step(), Step::ConnectHub);
        QVERIFY(manager->connectOnly());
        // This is what sets a returning run apart from one begun with startConnectOnly(), where
        // the hub is limited too.
        QVERIFY(!manager->limitedHub());
        QVERIFY(manager->completionFired());
        QCOMPARE(viewed(), QStringList{"connect_hub"});

        manager->chooseConnect(ConnectChoice::Neither);

        QCOMPARE(manager->step(), Step::PollExpected);
        QVERIFY(recorded("onboarding_completed").isEmpty());
        QCOMPARE(defaults->boolean(OnboardingManager::completedKey), true);
        // The flag is still there because this run recorded no completion, which is what clears it
        // in completion().
        QVERIFY(defaults->contains(OnboardingManager::forceNextKey));
    }

    void connectOnlyRun()
    {
        manager->start();
        manager->resetOnboarding();
        // Moves the clock away from the time of the reset, so that the startedAt() check below
        // proves that the connect-only start sets the time itself.
        time->advance(7s);

        manager->startConnectOnly();

        QVERIFY(manager->started());
        QVERIFY(manager->limitedHub());
        QVERIFY(manager->connectOnly());
        QVERIFY(manager->completionFired());
        QCOMPARE(manager->step(), Step::ConnectHub);
        QCOMPARE(manager->startedAt(), time->now());
        // The first entry comes from the run before the reset, since the recorded events outlast
        // it.
        QCOMPARE(viewed(), QStringList({"poll_source", "connect_hub"}));

        // The flow view's start on appearing changes nothing; a second connect-only start reports again.
        manager->start();
        QCOMPARE(viewed(), QStringList({"poll_source", "connect_hub"}));
        manager->startConnectOnly();
        QCOMPARE(viewed(), QStringList({"poll_source", "connect_hub", "connect_hub"}));

        manager->chooseConnect(ConnectChoice::OtherDevice);
        QCOMPARE(manager->step(), Step::ConnectDevice);
        QVERIFY(recorded("onboarding_completed").isEmpty());
        // Such a run begins with its completion already marked as fired, so choosing a way to
        // connect doesn't mark onboarding as completed for later launches.
        QVERIFY(!defaults->contains(OnboardingManager::completedKey));
    }

    // Back follows a fixed parent for each step, not the user's history. The last four rows are
    // steps without a parent, where goBack() must do nothing.
    void goBack_data()
    {
        QTest::addColumn<Step>("from");
        QTest::addColumn<Step>("to");

        QTest::newRow("connect_device") << Step::ConnectDevice << Step::ConnectHub;
        QTest::newRow("install_chooser") << Step::InstallChooser << Step::ConnectHub;
        QTest::newRow("poll_expected") << Step::PollExpected << Step::ConnectHub;
        QTest::newRow("install_chat") << Step::InstallChat << Step::InstallChooser;
        QTest::newRow("install_ssh") << Step::InstallSSH << Step::InstallChooser;
        QTest::newRow("team_offer") << Step::TeamOffer << Step::PollExpected;
        QTest::newRow("poll_source stays") << Step::PollSource << Step::PollSource;
        QTest::newRow("connect_hub stays") << Step::ConnectHub << Step::ConnectHub;
        QTest::newRow("notif_explainer stays") << Step::NotifExplainer << Step::NotifExplainer;
        QTest::newRow("notif_blocked stays") << Step::NotifBlocked << Step::NotifBlocked;
    }

    void goBack()
    {
        QFETCH(Step, from);
        QFETCH(Step, to);
        // setStep() reports no view, so any view recorded afterwards comes from goBack(). That is
        // why the rows that stay expect an empty list.
        manager->setStep(from);

        manager->goBack();

        QCOMPARE(manager->step(), to);
        QCOMPARE(viewed(), from == to ? QStringList() : QStringList{OnboardingManager::rawValue(to)});
    }

    // Walks back and forth between the steps and expects one view event per step in a run, however
    // often a step is shown again.
    void stepViewsAreReportedOncePerRun()
    {
        manager->start();
        manager->answerHeardFrom(QStringLiteral("friend"));
        manager->chooseConnect(ConnectChoice::HasAgent);
        manager->chooseInstallMethod(InstallMethod::SSH);
        QCOMPARE(manager->step(), Step::InstallSSH);
        QCOMPARE(manager->installMethod(), InstallMethod::SSH);
        manager->goBack();
        manager->chooseInstallMethod(InstallMethod::Chat);
        QCOMPARE(manager->step(), Step::InstallChat);
        manager->goBack();
        manager->goBack();
        QCOMPARE(manager->step(), Step::ConnectHub);

        QCOMPARE(viewed(),
                 QStringList({"poll_source", "connect_hub", "install_chooser", "install_ssh", "install_chat"}));

        QSignalSpy stepChanges(manager.get(), &OnboardingManager::stepChanged);
        // The second argument asks for a report even though the step is current and already
        // viewed. The count goes from five to six and no step change is signalled.
        manager->goTo(Step::ConnectHub, true);
        QCOMPARE(stepChanges.size(), 0);
        QCOMPARE(viewed().size(), 6);

        // The next run reports its first step again; onboarding was completed, so it returns to the hub.
        manager->resetOnboarding();
        // The reset empties the set of viewed steps but not the stored completion, so the seventh
        // event is the hub's and not poll_source again.
        manager->start();
        QCOMPARE(viewed().size(), 7);
        QCOMPARE(viewed().last(), QStringLiteral("connect_hub"));
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("poll");
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("answerText");
        QTest::addColumn<std::optional<QString>>("commit");

        const auto none = std::optional<QString>();
        const auto commit = std::optional<QString>("c0ffee1");
        // Each of these emoji is a thumb plus a skin tone, which makes two code points and four
        // UTF-16 units but one visible character.
        QString emoji;
        for (int i = 0; i < 600; ++i)
            emoji += QStringLiteral("👍🏽");
        QTest::newRow("plain text") << validPoll << "a podcast" << std::optional<QString>("a podcast") << commit;
        QTest::newRow("trimmed") << validPoll << " \n a podcast \n" << std::optional<QString>("a podcast") << commit;
        QTest::newRow("blank text is no text") << validPoll << "  \n\t" << none << commit;
        QTest::newRow("600 characters cut to 500")
            << validPoll << QString(600, QLatin1Char('x')) << std::optional(QString(500, QLatin1Char('x'))) << commit;
        // 600 emoji are 2400 UTF-16 units, and five sixths of that is 2000, which is 500 whole
        // emoji. Cutting at 500 units instead would leave just 125 of them.
        QTest::newRow("cut by characters as seen")
            << validPoll << emoji << std::optional(emoji.left(emoji.size() * 5 / 6)) << commit;
        QTest::newRow("no poll loaded: no commit") << QByteArray() << "" << none << none;
        // Replaces the commit in the JSON with null. The poll still loads, but the answer must
        // then carry no commit.
        QTest::newRow("poll without commit")
            << QByteArray(validPoll).replace(R"("c0ffee1")", "null") << "" << none << none;
    }

    void answers()
    {
        QFETCH(QByteArray, poll);
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, answerText);
        QFETCH(std::optional<QString>, commit);
        // A row without a poll doesn't start the manager at all, and the answer must be recorded
        // and posted nevertheless.
        if (!poll.isEmpty()) {
            pollAnswer = FakeHttpResponse::json(200, poll);
            manager->start();
            QVERIFY(waitUntil([&] { return manager->pollConfig().has_value(); }));
        }

        manager->answerHeardFrom(QStringLiteral("other"), text);

        QCOMPARE(manager->heardFromAnswerId(), QStringLiteral("other"));
        QCOMPARE(manager->step(), Step::ConnectHub);
        const QList<QVariantMap> answers = recorded("onboarding_answer");
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers[0].value("question_id").toString(), QStringLiteral("heard_from"));
        QCOMPARE(answers[0].value("answer_id").toString(), QStringLiteral("other"));
        // Presence is checked apart from the value, because a missing property and an empty one
        // both read as an empty string.
        QCOMPARE(answers[0].contains("answer_text"), answerText.has_value());
        QCOMPARE(answers[0].value("answer_text").toString(), answerText.value_or(QString()));
        QCOMPARE(answers[0].contains("poll_commit"), commit.has_value());
        QCOMPARE(answers[0].value("poll_commit").toString(), commit.value_or(QString()));

        // The registrar must receive the same trimmed and shortened text as the analytics event,
        // and the commit under the same condition.
        QVERIFY(waitUntil([&] { return answersPosted().size() == 1; }));
        const QJsonObject body = QJsonDocument::fromJson(answersPosted().first().body).object();
        QCOMPARE(body.value("question_id").toString(), QStringLiteral("heard_from"));
        QCOMPARE(body.value("answer_text").toString(), answerText.value_or(QString()));
        QCOMPARE(body.contains("poll_commit"), commit.has_value());
    }

    // This question is built into the manager, so its option ids are fixed here and the test needs
    // no poll from the registrar. Answering leads to the team offer, and back returns to the
    // question.
    void expectedAppAnswer()
    {
        QStringList ids;
        for (const PollOption &option : OnboardingManager::expectedQuestion().options)
            ids.append(option.id);
        QCOMPARE(ids, QStringList({"chatgpt_or_claude", "chatgpt_cheaper", "opensource", "other"}));

        manager->start();
        manager->chooseConnect(ConnectChoice::DontKnow);
        QCOMPARE(manager->step(), Step::PollExpected);
        manager->answerExpectedApp(QStringLiteral("other"), QStringLiteral("A robot"));

        QCOMPARE(manager->step(), Step::TeamOffer);
        QCOMPARE(recorded("onboarding_answer").value(0).value("question_id").toString(),
                 QStringLiteral("expected_app"));
        QVERIFY(waitUntil([&] { return answersPosted().size() == 1; }));
        const QJsonObject body = QJsonDocument::fromJson(answersPosted().first().body).object();
        QCOMPARE(body.value("question_id").toString(), QStringLiteral("expected_app"));
        QCOMPARE(body.value("answer_text").toString(), QStringLiteral("A robot"));
        manager->goBack();
        QCOMPARE(manager->step(), Step::PollExpected);
    }

    void resetStopsTheRunsPollLoad_data()
    {
        QTest::addColumn<bool>("whileFetching");

        QTest::newRow("while waiting between attempts") << false;
        QTest::newRow("while a request is out") << true;
    }

    // A load that outlives its run could write its poll into the next one. The rows reset at the
    // two points where a load can be suspended: between attempts and during a request.
    void resetStopsTheRunsPollLoad()
    {
        QFETCH(bool, whileFetching);
        if (whileFetching) {
            pollAnswer = FakeHttpResponse::json(200, validPoll);
            // Holds the answer back long enough for the reset to happen while the request is still
            // out.
            pollAnswer.delayMs = 100;
        }
        manager->start();
        // The pending wait shows where the load stands: 3 s while a request is out, 5 s between
        // attempts.
        QVERIFY(waitUntil([&] { return polls() == 1 && time->isPending(whileFetching ? 3s : 5s); }));

        manager->resetOnboarding();

        // The load ends without writing into the next run: no poll, no second request, no giving up.
        QVERIFY(waitUntil([&] { return time->pending().isEmpty(); }));
        // Would release any wait the old load had left, and so trigger a further request if it
        // were still running.
        time->advance(1h);
        QVERIFY(!waitUntil([&] { return polls() > 1; }, 200));
        QVERIFY(!manager->pollConfig());
        QVERIFY(!manager->pollUnavailable());

        pollAnswer = FakeHttpResponse::json(200, validPoll);
        manager->startConnectOnly();
        QVERIFY(waitUntil([&] { return manager->pollConfig().has_value(); }));
        // One request from each run: the stopped load added none, and the new run loads its own
        // poll.
        QCOMPARE(polls(), 2);
    }

    // Changes as much state as a run can before the reset, then checks each value against that of
    // a manager that has not started.
    void resetRestoresTheInitialState()
    {
        QVERIFY(startWithPoll());
        manager->answerHeardFrom(QStringLiteral("friend"));
        manager->chooseConnect(ConnectChoice::HasAgent);
        manager->chooseInstallMethod(InstallMethod::SSH);
        time->advance(42s);
        // Taken just before the reset, to show that resetting reports nothing by itself.
        const qsizetype eventsBefore = analytics->events.size();

        manager->resetOnboarding();

        QVERIFY(!manager->started());
        // The clock was moved by 42 s, so this holds just if the reset takes a new start time.
        QCOMPARE(manager->startedAt(), time->now());
        QCOMPARE(manager->step(), Step::PollSource);
        QVERIFY(manager->viewedSteps().isEmpty());
        QCOMPARE(manager->heardFromAnswerId(), QStringLiteral("unknown"));
        QCOMPARE(manager->connectChoice(), std::nullopt);
        QCOMPARE(manager->installMethod(), InstallMethod::Chat);
        QVERIFY(!manager->limitedHub());
        QVERIFY(!manager->connectOnly());
        QVERIFY(!manager->completionFired());
        QVERIFY(!manager->isComplete());
        QVERIFY(!manager->pollConfig());
        QVERIFY(!manager->pollUnavailable());
        QVERIFY(!manager->pollSkipped());
        QCOMPARE(analytics->events.size(), eventsBefore);
        // Stored completion outlasts the reset, which covers the state in memory. The next start()
        // is therefore a returning run.
        QCOMPARE(defaults->boolean(OnboardingManager::completedKey), true);
        // Dropping the poll doesn't fetch it again; loading waits for the next start.
        QCOMPARE(polls(), 1);
    }
};

// Nothing here opens a window, so a core application with an event loop for the network and
// signals is enough.
QTEST_GUILESS_MAIN(TestOnboardingManager)
#include "tst_onboardingmanager.moc"
