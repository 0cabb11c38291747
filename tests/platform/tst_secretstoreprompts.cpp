#include "platform/AsyncSecretStore.h"
#include "platform/SecretServiceModule.h"

#include "AwaitTask.h"
#include "LogCapture.h"
#include "SecretServiceStandIn.h"
#include "TestHome.h"

#include <QTimer>
#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;
using Answer = SecretServiceStandIn::PromptAnswer;

namespace {

const SecretStore::Key tokenKey{QStringLiteral("com.brisklab.kestrel9.prompt-test"), QStringLiteral("@u:x|DEV")};

// A task started now whose result the test looks at later, while the event loop runs.
template<typename T>
std::shared_ptr<TaskOutcome<T>> startTask(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    TaskOutcomeDetail::capture(std::move(task), outcome);
    return outcome;
}

} // namespace

// The secret store against a Secret Service that takes its time: answers held back, a locked
// keyring whose unlock prompt stays open or is dismissed, no keyring at all yet.
class TestSecretStorePrompts : public QObject
{
    Q_OBJECT

    TestHome home;
    SecretServiceStandIn standIn;
    // Short, so that a call cut off by its time limit shows quickly; a prompt is never cut off.
    static constexpr std::chrono::milliseconds callTimeout = 400ms;

    // Waits, with the event loop running, for `count` periods of the call time limit.
    static void outlastCallTimeout(int count = 3)
    {
        bool passed = false;
        QTimer::singleShot(callTimeout * count, [&passed] { passed = true; });
        QTRY_VERIFY_WITH_TIMEOUT(passed, 30000);
    }

private slots:
    void initTestCase()
    {
        if (!standIn.start())
            QSKIP(qPrintable("no Secret Service stand-in: " + standIn.failureReason()));
    }

    void init()
    {
        standIn.setLocked(false);
        standIn.setPromptAnswer(Answer::Complete);
        const auto store = SecretServiceModule::connect(SecretServiceModule::connectTimeout, callTimeout);
        QVERIFY(store);
        SecretStore::overrideForTesting(store);
        QVERIFY(awaitTask(AsyncSecretStore::save(tokenKey, "token-1")));
    }

    void cleanup()
    {
        SecretStore::overrideForTesting(nullptr);
    }

    // The event loop goes on while the Secret Service holds its answer; the value comes afterwards.
    void aHeldAnswerLeavesTheEventLoopFree()
    {
        standIn.hold(QStringLiteral("SearchItems"));
        const auto read = startTask(AsyncSecretStore::read(tokenKey));
        bool timerFired = false;
        bool answeredBeforeTimer = false;
        QTimer::singleShot(0, [&] {
            timerFired = true;
            answeredBeforeTimer = read->finished;
        });
        QTRY_COMPARE(standIn.heldCalls(QStringLiteral("SearchItems")), 1);
        QTRY_VERIFY(timerFired);
        QVERIFY(!answeredBeforeTimer);
        QVERIFY(!read->finished);

        standIn.release(QStringLiteral("SearchItems"));
        QTRY_VERIFY(read->finished);
        QVERIFY(read->value);
        QCOMPARE(read->value->value(), std::optional<QByteArray>("token-1"));
    }

    // A call whose answer never comes ends at its time limit, as no answer.
    void anAnswerThatNeverComesIsNoAnswer()
    {
        LogCapture log;
        standIn.hold(QStringLiteral("SearchItems"));
        const SecretStore::Lookup lookup = awaitTask(AsyncSecretStore::read(tokenKey));
        standIn.release(QStringLiteral("SearchItems"));
        QVERIFY(lookup.isUnanswered());
        QCOMPARE(log.startingWith("🔐 Secret Service: reading an item failed: "),
                 QStringList{"🔐 Secret Service: reading an item failed: no answer within 400 ms"});
    }

    // The user may take longer than any time limit to answer the keyring's unlock prompt.
    void anOpenPromptHasNoDeadline()
    {
        standIn.setLocked(true);
        standIn.setPromptAnswer(Answer::KeepOpen);
        const auto read = startTask(AsyncSecretStore::read(tokenKey));
        QTRY_COMPARE(standIn.openPrompts(), 1);
        outlastCallTimeout();
        QVERIFY(!read->finished);

        standIn.finishPrompts(false);
        QTRY_VERIFY(read->finished);
        QVERIFY(read->value);
        QCOMPARE(read->value->value(), std::optional<QByteArray>("token-1"));
    }

    void aSaveWaitsForItsPromptToo()
    {
        standIn.setLocked(true);
        standIn.setPromptAnswer(Answer::KeepOpen);
        const auto save = startTask(AsyncSecretStore::save(tokenKey, "token-2"));
        QTRY_COMPARE(standIn.openPrompts(), 1);
        outlastCallTimeout();
        QVERIFY(!save->finished);
        standIn.finishPrompts(false);
        QTRY_VERIFY(save->finished);
        QCOMPARE(save->value, std::optional(true));
        QCOMPARE(awaitTask(AsyncSecretStore::read(tokenKey)).value(), std::optional<QByteArray>("token-2"));
    }

    // A dismissed unlock is no answer, not "no such item"; later reads do not ask again until the
    // user asks to try again.
    void aDismissedUnlockIsNoAnswerAndIsNotAskedAgain()
    {
        LogCapture log;
        standIn.setLocked(true);
        standIn.setPromptAnswer(Answer::Dismiss);
        const int promptsBefore = standIn.promptsShown();
        QVERIFY(awaitTask(AsyncSecretStore::read(tokenKey)).isUnanswered());
        QCOMPARE(standIn.promptsShown(), promptsBefore + 1);
        QVERIFY(log.contains("🔐 Secret Service: reading an item failed: the keyring prompt was dismissed"));

        QVERIFY(awaitTask(AsyncSecretStore::read(tokenKey)).isUnanswered());
        QCOMPARE(standIn.promptsShown(), promptsBefore + 1);

        standIn.setPromptAnswer(Answer::Complete);
        awaitTask(AsyncSecretStore::allowUnlockPrompts());
        QCOMPARE(awaitTask(AsyncSecretStore::read(tokenKey)).value(), std::optional<QByteArray>("token-1"));
        QCOMPARE(standIn.promptsShown(), promptsBefore + 2);
    }

    void anItemThatIsNotThereIsMissing()
    {
        const SecretStore::Lookup lookup = awaitTask(AsyncSecretStore::read({tokenKey.service, "nobody"}));
        QCOMPARE(lookup.outcome(), SecretStore::Lookup::Outcome::Missing);
    }

    // A save whose prompt is dismissed fails, with the reason in the log; nothing is stored.
    void aDismissedSaveFails_data()
    {
        QTest::addColumn<bool>("noKeyringYet");
        QTest::newRow("locked keyring") << false;
        QTest::newRow("no keyring yet") << true;
    }

    void aDismissedSaveFails()
    {
        QFETCH(bool, noKeyringYet);
        LogCapture log;
        if (noKeyringYet)
            standIn.removeCollection();
        else
            standIn.setLocked(true);
        standIn.setPromptAnswer(Answer::Dismiss);
        const int items = standIn.itemCount();
        QCOMPARE(awaitTask(AsyncSecretStore::save({tokenKey.service, "other"}, "token-3")), false);
        QCOMPARE(standIn.itemCount(), items);
        QVERIFY2(log.contains("🔐 Secret Service: storing an item failed: the keyring prompt was dismissed")
                     || log.contains("🔐 Secret Service: reading an item failed: the keyring prompt was dismissed"),
                 qPrintable(log.messages().join('\n')));

        // Answered, the same save goes through.
        standIn.setPromptAnswer(Answer::Complete);
        QCOMPARE(awaitTask(AsyncSecretStore::save({tokenKey.service, "other"}, "token-3")), true);
        standIn.setLocked(false);
        QCOMPARE(awaitTask(AsyncSecretStore::read({tokenKey.service, "other"})).value(),
                 std::optional<QByteArray>("token-3"));
    }
};

QTEST_GUILESS_MAIN(TestSecretStorePrompts)
#include "tst_secretstoreprompts.moc"
