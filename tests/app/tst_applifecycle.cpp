/*
 * Drives the application's lifecycle object through scene phase changes and checks what it logs,
 * records, sends and shows. Before a test, init() starts a fake registrar, points the environment
 * at it and builds a fresh harness. The test then moves window and application state with
 * bringToFront() and minimise(), advances the harness clock by hand, and reads the results from
 * recorded analytics events, registrar requests, session and shell calls, and stored defaults. The
 * defaults, bundle information, hand-off and environment variable are process-wide, so cleanup()
 * takes down the harness and then resets them. Tests that change what the application reads while
 * being built call makeApp() again.
 */
#include "app/AppLifecycle.h"
#include "app/PushOpenSource.h"
#include "core/BundleInfo.h"
#include "gateway/MatrixCredentialStore.h"
#include "gateway/MatrixEnvironment.h"
#include "onboarding/LegalConsent.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "session/SetupProgress.h"
#include "support/FounderChatHandOff.h"
#include "support/FounderChatPromptStore.h"
#include "updates/UpdatePopupPresenter.h"
#include "updates/UpdateTrust.h"

#include "AppHarness.h"
#include "FakeRegistrar.h"
#include "LogCapture.h"
#include "RecordingFounderHandOff.h"
#include "TestHome.h"
#include "UpdateBundleFixture.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

using Screen = AppScreen::Screen;
using namespace std::chrono_literals;

namespace {

// The same store the application reads, so a value written here is visible to it at once and
// outlives the test unless it is removed.
UserDefaults &defaults()
{
    return UserDefaults::standard();
}

// Only the source is filled in; the other five fields stay empty, which is enough to tell one
// prompt from another.
FounderChatPromptRequest prompt(const QString &source)
{
    return FounderChatPromptRequest{source, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// Reduces an event's properties to the listed keys so that a test can compare whole maps. A listed
// key that is absent stays absent in the result, so the comparison catches both a missing property
// and one that should not have been sent. Properties outside the list are ignored.
QVariantMap withoutBase(const QVariantMap &properties, const QStringList &keys)
{
    QVariantMap own;
    for (const QString &key : keys) {
        if (properties.contains(key))
            own.insert(key, properties.value(key));
    }
    return own;
}

} // namespace

// What the application does when its window appears, when it comes to the front and when it leaves
// the user's sight, driven through its scene phase with a clock the test moves.
class TestAppLifecycle : public QObject
{
    Q_OBJECT

    TestHome home;
    // Lives as long as the test object, not one test: the analytics settings written in
    // initTestCase() are read again by every harness built later.
    QTemporaryDir files;
    QString telemetryOn;
    // Declared before the harness, so that if the members are destroyed together the harness goes
    // first and the registrar is still there while it shuts down.
    std::unique_ptr<FakeRegistrar> registrar;
    std::unique_ptr<AppHarness> h;

    AppLifecycle &lifecycle() { return h->lifecycle(); }
    ScenePhase &phase() { return lifecycle().scenePhase(); }

    // Replaces the harness with a new one. The reset comes first because make_unique would
    // otherwise build the new application while the old one is still alive and sharing the same
    // defaults. A test calls this after storing credentials, defaults or bundle values that must
    // be in place at construction.
    void makeApp()
    {
        h.reset();
        h = std::make_unique<AppHarness>(telemetryOn);
    }

    // The window is shown and the user works in it.
    void bringToFront()
    {
        // A shown window is not enough for the active phase; the application state must be active
        // too. A failed comparison in this helper marks the test as failed but returns only from
        // the helper, so the caller carries on.
        phase().setWindowShown(true);
        phase().setApplicationState(Qt::ApplicationActive);
        QCOMPARE(phase().phase(), ScenePhase::Phase::Active);
    }

    // Hiding the window alone is enough to reach the background phase. The application state is
    // left as it was, which may still be active.
    void minimise()
    {
        phase().setWindowShown(false);
        QCOMPARE(phase().phase(), ScenePhase::Phase::Background);
    }

    QList<RecordingAnalytics::Event> events(const QString &name) const { return h->analytics->named(name); }

private slots:
    void initTestCase() { telemetryOn = writeAnalyticsSettings(files.path()); }

    void init()
    {
        // Every check the lifecycle starts goes to this registrar, never to the real one.
        registrar = std::make_unique<FakeRegistrar>();
        QVERIFY(registrar->listen());
        // Must be set before makeApp(), so that the harness is built with the fake address already
        // in place.
        qputenv(MatrixEnvironment::registrarOverrideVariable, registrar->baseUrl().toString().toUtf8());
        // Credentials and the first-setup flag help decide the starting screen. A previous test
        // may have stored them and cleanup() does not remove them, so they are cleared here,
        // before the application is built.
        awaitTask(MatrixCredentialStore::deleteCredentials());
        defaults().remove(SetupProgress::didCompleteFirstSetupKey);
        makeApp();
    }

    void cleanup()
    {
        // The harness goes before the registrar it talks to and before the overrides are
        // withdrawn, so no running application sees them change.
        h.reset();
        registrar.reset();
        qunsetenv(MatrixEnvironment::registrarOverrideVariable);
        BundleInfo::resetForTesting();
        FounderChatHandOff::install(nullptr);
        for (const QString &key : {FounderChatPromptStore::pendingPromptKey, FounderChatPromptStore::snoozeUntilKey,
                                   PushOpenSource::pendingOpenViaPushKey, PushOpenSource::pendingOpenPushIdKey,
                                   LegalConsent::acceptedKey, LegalConsent::versionKey})
            defaults().remove(key);
    }

    // --- Activation ---

    void activationLogsTheBuild_data()
    {
        QTest::addColumn<QVariantMap>("bundle");
        QTest::addColumn<QString>("line");
        const QVariantMap prod{{BundleInfo::shortVersionKey, "1.2.3"}, {BundleInfo::buildNumberKey, "45"},
                               {BundleInfo::appEnvKey, "prod"}};
        QTest::newRow("production") << prod << "📲 foregrounded — kestrel9 v1.2.3 (build 45) env=prod";
        // The bundle says "staging" but the log line must shorten it to "stage".
        QVariantMap stage = prod;
        stage.insert(BundleInfo::appEnvKey, "staging");
        QTest::newRow("staging") << stage << "📲 foregrounded — kestrel9 v1.2.3 (build 45) env=stage";
        // The build number is the integer 45 here, not the text "45". It is not converted, so the
        // line shows "?" as if it were missing.
        QVariantMap numericBuild = prod;
        numericBuild.insert(BundleInfo::buildNumberKey, 45);
        QTest::newRow("build number not text") << numericBuild << "📲 foregrounded — kestrel9 v1.2.3 (build ?) env=prod";
        // The two missing values have different substitutes: the version becomes 0 and the build
        // becomes "?".
        QVariantMap bare = prod;
        bare.remove(BundleInfo::buildNumberKey);
        bare.remove(BundleInfo::shortVersionKey);
        QTest::newRow("no version, no build") << bare << "📲 foregrounded — kestrel9 v0 (build ?) env=prod";
    }
    void activationLogsTheBuild()
    {
        QFETCH(QVariantMap, bundle);
        QFETCH(QString, line);
        // Set after init() has built the application, so the line has to reflect the bundle as it
        // stands at activation.
        BundleInfo::overrideForTesting(bundle);
        LogCapture log;
        bringToFront();
        // Comparing with a list of one also proves that a single activation writes the line once.
        QCOMPARE(log.startingWith(QStringLiteral("📲 ")), QStringList{line});
    }

    void appClosedMeasuresTheUse_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("recorded");
        QTest::addColumn<QString>("bucket");
        // The recorded seconds are rounded but the bucket is chosen from the unrounded time. So
        // 29.6 s is recorded as 30 and still falls in "0_29s", while exactly 30 s falls in
        // "30_119s". The rows at 119.6, 299.9 and 899.9 check the same at the other limits.
        QTest::newRow("29.6 s") << 29.6 << qint64(30) << "0_29s";
        QTest::newRow("half a second rounds up") << 0.5 << qint64(1) << "0_29s";
        QTest::newRow("30 s") << 30.0 << qint64(30) << "30_119s";
        QTest::newRow("119.6 s") << 119.6 << qint64(120) << "30_119s";
        QTest::newRow("120 s") << 120.0 << qint64(120) << "120_299s";
        QTest::newRow("299.9 s") << 299.9 << qint64(300) << "120_299s";
        QTest::newRow("300 s") << 300.0 << qint64(300) << "300_899s";
        QTest::newRow("899.9 s") << 899.9 << qint64(900) << "300_899s";
        QTest::newRow("900 s") << 900.0 << qint64(900) << "900s_plus";
        QTest::newRow("a day") << 86400.0 << qint64(86400) << "900s_plus";
    }
    void appClosedMeasuresTheUse()
    {
        QFETCH(double, seconds);
        QFETCH(qint64, recorded);
        QFETCH(QString, bucket);
        bringToFront();
        // Moving the harness clock replaces waiting, so even the row of a whole day runs at once.
        h->now += std::chrono::duration_cast<BootClock::duration>(std::chrono::duration<double>(seconds));
        // Losing the focus alone does not end the use.
        phase().setApplicationState(Qt::ApplicationInactive);
        QVERIFY(events("app_closed").isEmpty());
        minimise();

        const QList<RecordingAnalytics::Event> closed = events("app_closed");
        QCOMPARE(closed.size(), 1);
        const QVariantMap expected{{"session_duration_seconds", recorded}, {"session_duration_bucket", bucket}};
        QCOMPARE(withoutBase(closed.first().properties, expected.keys()), expected);
        // Checked separately because QVariant compares numbers by value, so the map comparison
        // above would also accept another numeric type.
        QCOMPARE(closed.first().properties.value("session_duration_seconds").userType(), QMetaType::LongLong);
        QCOMPARE(h->analytics->flushes, 1);
        // The start time is cleared along with the recording, so nothing is left to measure until
        // the next activation.
        QVERIFY(!lifecycle().activeSessionStartedAt());
    }

    void aSecondBackgroundRecordsNothing()
    {
        // Without an activation there is no use to record.
        phase().setWindowShown(true);
        minimise();
        QVERIFY(events("app_closed").isEmpty());

        bringToFront();
        h->now += 10s;
        minimise();
        QCOMPARE(events("app_closed").size(), 1);
        // The application as a whole hidden after the window: still the same background.
        phase().setApplicationState(Qt::ApplicationHidden);
        // Showing the window does not bring the phase back while the application as a whole is
        // hidden.
        phase().setWindowShown(true);
        QCOMPARE(phase().phase(), ScenePhase::Phase::Background);
        // A direct call with no use under way must record nothing and flush nothing. The flush
        // count stays at 1, from the one real use.
        lifecycle().recordAppClosed();
        QCOMPARE(events("app_closed").size(), 1);
        QCOMPARE(h->analytics->flushes, 1);
    }

    // Losing the focus does not end a use, but regaining it restarts the measurement. Here the
    // first 500 s are dropped and only the 20 s after the second activation are recorded.
    void aSecondActivationRestartsTheClock()
    {
        bringToFront();
        h->now += 500s;
        phase().setApplicationState(Qt::ApplicationInactive);
        phase().setApplicationState(Qt::ApplicationActive);
        h->now += 20s;
        minimise();
        QCOMPARE(events("app_closed").first().properties.value("session_duration_seconds"), QVariant(qint64(20)));
    }

    void activationConnectsOnlyOnTheChat_data()
    {
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<bool>("firstSetupDone");
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<int>("connects");
        QTest::newRow("chat with credentials") << true << true << Screen::Chat << 1;
        // Credentials exist but the first setup is not finished, so the application starts on the
        // connecting screen and the activation itself must not connect.
        QTest::newRow("returning user still connecting") << true << false << Screen::AppConnecting << 0;
        QTest::newRow("no credentials") << false << true << Screen::Onboarding << 0;
    }
    void activationConnectsOnlyOnTheChat()
    {
        QFETCH(bool, credentials);
        QFETCH(bool, firstSetupDone);
        QFETCH(Screen, screen);
        QFETCH(int, connects);
        // The harness from init() was built without credentials, so these values only count once
        // makeApp() builds another one below.
        if (credentials)
            storeCredentials();
        if (firstSetupDone)
            defaults().setValue(SetupProgress::didCompleteFirstSetupKey, true);
        registrar->script("POST", FakeRegistrar::versionPath, {FakeRegistrar::answer(200, {{"action", "ok"}})});
        makeApp();
        QCOMPARE(h->controller().currentScreen(), screen);
        // With two rooms and "!b" active, the shell must be told to clear "!b" only.
        h->session->setRooms({QStringLiteral("!a"), QStringLiteral("!b")});
        h->session->setActiveRoom(QStringLiteral("!b"));

        bringToFront();

        // "app_opened" does not wait for any of the tasks.
        QCOMPARE(events("app_opened").size(), 1);
        // The version policy and the update check are both requested once per activation, whatever
        // the screen. They run as tasks, so the test has to wait for them.
        QTRY_COMPARE(registrar->requests("POST", FakeRegistrar::versionPath).size(), 1);
        QTRY_COMPARE(registrar->requests("POST", FakeRegistrar::macUpdatePath).size(), 1);
        // The waits above end as soon as the requests arrive. Counting connects right then could
        // let a row that expects 0 pass before a late call is made.
        settle();
        QCOMPARE(h->session->calls.count(QStringLiteral("connectGateway")), connects);
        // The full list is compared, so a call for "!a" or a second call would fail too.
        QCOMPARE(h->shell->calls, QStringList{QStringLiteral("setUnreadCount !b 0 rebuild")});
    }

    void activationWithoutAnActiveRoomClearsNoCount()
    {
        bringToFront();
        QVERIFY(h->shell->calls.isEmpty());
    }

    void appOpenedNamesATapOnce()
    {
        h->session->setRooms({QStringLiteral("!a"), QStringLiteral("!b"), QStringLiteral("!c")});
        // What the push handling leaves when the user taps a notification.
        defaults().setValue(PushOpenSource::pendingOpenViaPushKey, true);
        defaults().setValue(PushOpenSource::pendingOpenPushIdKey, QStringLiteral("push-7"));

        bringToFront();
        minimise();
        bringToFront();

        const QList<RecordingAnalytics::Event> opened = events("app_opened");
        // The first opening uses up the mark, so the second is "direct" and has no "push_id" at
        // all. "session_count" is 3 both times: it follows the three rooms set above, not the
        // number of openings.
        QCOMPARE(opened.size(), 2);
        const QStringList keys{"source", "session_count", "push_id"};
        QCOMPARE(withoutBase(opened[0].properties, keys),
                 (QVariantMap{{"source", "push"}, {"session_count", 3}, {"push_id", "push-7"}}));
        QCOMPARE(withoutBase(opened[1].properties, keys), (QVariantMap{{"source", "direct"}, {"session_count", 3}}));
        // The keys must be gone, not merely set to false or left empty.
        QVERIFY(!defaults().contains(PushOpenSource::pendingOpenViaPushKey));
        QVERIFY(!defaults().contains(PushOpenSource::pendingOpenPushIdKey));
    }

    void openSourceReadsTheMark_data()
    {
        QTest::addColumn<QVariant>("viaPush");
        QTest::addColumn<QVariant>("pushId");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expectedId");
        // An invalid QVariant in a row means that the key is not written at all.
        QTest::newRow("nothing") << QVariant() << QVariant() << "direct" << "";
        QTest::newRow("tap with id") << QVariant(true) << QVariant("p1") << "push" << "p1";
        QTest::newRow("tap without id") << QVariant(true) << QVariant() << "push" << "";
        // An identifier without the flag is not reported; the flag alone decides the source.
        QTest::newRow("id left without a tap") << QVariant() << QVariant("p1") << "direct" << "";
        QTest::newRow("false") << QVariant(false) << QVariant("p1") << "direct" << "";
        // Only a real Boolean counts as a tap, so the text "yes" is treated like a missing flag.
        QTest::newRow("not a Boolean") << QVariant("yes") << QVariant("p1") << "direct" << "";
    }
    void openSourceReadsTheMark()
    {
        QFETCH(QVariant, viaPush);
        QFETCH(QVariant, pushId);
        QFETCH(QString, source);
        QFETCH(QString, expectedId);
        if (viaPush.isValid())
            defaults().setValue(PushOpenSource::pendingOpenViaPushKey, viaPush);
        if (pushId.isValid())
            defaults().setValue(PushOpenSource::pendingOpenPushIdKey, pushId);
        const PushOpenSource::OpenSource opened = PushOpenSource(&defaults()).consumeOpenSource();
        QCOMPARE(opened.source, source);
        // An absent identifier is compared as an empty string, which is how the rows write "no
        // identifier".
        QCOMPARE(opened.pushId.value_or(QString()), expectedId);
        // A new reader object finds nothing, which shows that the mark is used up in the stored
        // defaults and not just remembered by the first object.
        QCOMPARE(PushOpenSource(&defaults()).consumeOpenSource().source, QStringLiteral("direct"));
    }

    // --- Start-up ---

    void startupTaskRunsPolicyThenUpdater()
    {
        // Stored after init() built the harness, so the updater has to load this list during
        // start-up rather than at construction.
        defaults().setValue(MacUpdater::popupShownVersionsKey, QStringList{"2.0", "2.1"});
        registrar->script("POST", FakeRegistrar::versionPath, {FakeRegistrar::answer(200, {{"action", "ok"}})});
        lifecycle().windowAppeared();
        QTRY_VERIFY(h->updater.hourlyLoopStarted());
        QCOMPARE(h->updater.popupShownVersions(), (QSet<QString>{"2.0", "2.1"}));
        QTRY_COMPARE(registrar->requests("POST", FakeRegistrar::macUpdatePath).size(), 1);
        // The policy was asked first.
        QCOMPARE(registrar->requests().first().path(), FakeRegistrar::versionPath);
        // Showing the window runs the start-up task but is not an activation, so no opening is
        // recorded.
        QCOMPARE(events("app_opened").size(), 0);
    }

    // An update check begun by an activation can stage an update while the start-up task still
    // waits for the version policy: the versions whose popup was already shown are known by then,
    // and marking one shown keeps the others stored.
    void aSlowPolicyNeverRaisesAPopupTwice_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("popup");
        QTest::addColumn<QStringList>("storedAfter");
        // Version 2.0.0 is already in the stored list, so no popup appears and the list stays the
        // same. Version 2.1.0 is not, so it pops up and is added next to the two older entries.
        QTest::newRow("a version an earlier launch showed") << "2.0.0" << false << QStringList{"1.5.0", "2.0.0"};
        QTest::newRow("a new version") << "2.1.0" << true << QStringList{"1.5.0", "2.0.0", "2.1.0"};
    }

    void aSlowPolicyNeverRaisesAPopupTwice()
    {
        QFETCH(QString, offered);
        QFETCH(bool, popup);
        QFETCH(QStringList, storedAfter);
        defaults().setValue(MacUpdater::popupShownVersionsKey, QStringList{"1.5.0", "2.0.0"});
        BundleInfo::overrideForTesting(QVariantMap{{BundleInfo::identifierKey, QStringLiteral("org.example.k9")},
                                        {BundleInfo::shortVersionKey, QStringLiteral("1.2.0")}});
        // Builds the application again so that it starts with the stored versions and with version
        // 1.2.0, which is lower than both offers.
        makeApp();
        UpdateBundleFixture fixture(files.path() + QStringLiteral("/update"));
        QVERIFY(fixture.build() && fixture.offerThrough(*registrar, QStringLiteral("upgrade"), offered));
        UpdateTrust::overrideForTesting(fixture.trust());
        // Withdraws the override even when a failed check returns early, so later tests do not
        // inherit the fixture's trust.
        const auto trustGone = qScopeGuard([] { UpdateTrust::overrideForTesting(std::nullopt); });
        h->updater.setAllowsLoopbackHttpForTesting(true);
        // The version policy does not answer while the test runs.
        registrar->script("POST", FakeRegistrar::versionPath,
                          {FakeRegistrar::answer(200, {{"action", "ok"}}).delayedBy(600'000)});
        UpdatePopupPresenter presenter;
        presenter.setUpdater(&h->updater);
        // The presenter is created in C++ rather than by a QML engine, so nothing else calls this
        // for it. The updater is set first so that it is there when the component completes.
        presenter.componentComplete();

        // The order sets up the overlap: the window starts the task that gets stuck on the policy,
        // then the activation starts its own update check, which can finish.
        lifecycle().windowAppeared();
        bringToFront();
        QTRY_COMPARE_WITH_TIMEOUT(h->updater.state(), MacUpdaterState::readyToInstall(offered), 60'000);
        // Reports the popup as being on screen, as its window would. The shown event and the
        // stored version are checked after this, so a popup raised by mistake would show up in
        // those checks as well.
        if (presenter.presented())
            presenter.appeared();

        QCOMPARE(presenter.presented(), popup);
        QCOMPARE(events("macos_update_popup_shown").size(), popup ? 1 : 0);
        QStringList stored = defaults().stringList(MacUpdater::popupShownVersionsKey).value_or(QStringList());
        // Only the contents matter: the updater keeps the shown versions as a set, which has no
        // fixed order.
        stored.sort();
        QCOMPARE(stored, storedAfter);
        // The start-up task is still waiting for the policy.
        QVERIFY(!h->updater.hourlyLoopStarted());
        defaults().remove(MacUpdater::popupShownVersionsKey);
    }

    // --- The founder prompt ---

    void aStoredPromptShowsAtActivation()
    {
        FounderChatPromptStore::shared().storePendingFounderPrompt(prompt(QStringLiteral("push")));
        QSignalSpy shown(&lifecycle(), &AppLifecycle::showsFounderPromptChanged);
        bringToFront();
        QVERIFY(lifecycle().showsFounderPrompt());
        QCOMPARE(shown.size(), 1);
        FounderChatPromptModel &modal = *lifecycle().founderPromptObject();
        QCOMPARE(modal.modalTitle(), QStringLiteral("Need a hand?"));
        QCOMPARE(modal.source(), QStringLiteral("push"));
        // Showing the prompt takes it out of the store, so a later activation does not find it
        // again.
        QVERIFY(!defaults().contains(FounderChatPromptStore::pendingPromptKey));
        const QStringList names = h->analytics->names();
        // The prompt's event comes directly after the opening, with no other event in between.
        QCOMPARE(names.indexOf("founder_chat_prompt_shown"), names.indexOf("app_opened") + 1);
    }

    void aPromptPostedWhileShownWaitsForTheDismissal()
    {
        // The recorder receives the hand-off that chatNow() triggers below; cleanup() uninstalls
        // it.
        FounderChatHandOff::install(std::make_shared<RecordingFounderHandOff>());
        FounderChatPromptStore::shared().storePendingFounderPrompt(prompt(QStringLiteral("first")));
        lifecycle().checkPendingFounderPrompt();
        QCOMPARE(lifecycle().founderPromptRequest()->source, QStringLiteral("first"));

        FounderChatPromptStore::shared().storePendingFounderPrompt(prompt(QStringLiteral("second")));
        NotificationCenter::defaultCenter().post(QStringLiteral("kestrel9.FounderChatPromptRequested"));
        // The notification does not replace a prompt that is on screen. The second request stays
        // in the store until the first is dismissed.
        QCOMPARE(lifecycle().founderPromptRequest()->source, QStringLiteral("first"));

        lifecycle().founderPromptObject()->chatNow();
        // Dismissal takes effect at once, but the stored prompt must not follow in the same call.
        // It appears after a single wait of 250 ms, which the harness records.
        QVERIFY(!lifecycle().showsFounderPrompt());
        QTRY_VERIFY(lifecycle().showsFounderPrompt());
        QCOMPARE(lifecycle().founderPromptRequest()->source, QStringLiteral("second"));
        QCOMPARE(h->founderPromptWaits, QList<BootClock::duration>{250ms});
    }

    void thePostedNotificationShowsAPrompt()
    {
        // Posting with an empty store shows nothing: the notification is only a signal to look,
        // and the prompt itself is taken from the store.
        NotificationCenter::defaultCenter().post(QStringLiteral("kestrel9.FounderChatPromptRequested"));
        QVERIFY(!lifecycle().showsFounderPrompt());
        FounderChatPromptStore::shared().storePendingFounderPrompt(prompt(QStringLiteral("push")));
        NotificationCenter::defaultCenter().post(QStringLiteral("kestrel9.FounderChatPromptRequested"),
                                                 {}, {{"source", "push"}});
        QVERIFY(lifecycle().showsFounderPrompt());
    }

    void theReconsentSheetGoesFirst()
    {
        // The user accepted version 2 of the terms and the registrar reports 3, which is what
        // raises the re-consent sheet.
        defaults().setValue(LegalConsent::acceptedKey, true);
        defaults().setValue(LegalConsent::versionKey, 2);
        registrar->script("POST", FakeRegistrar::versionPath,
                          {FakeRegistrar::answer(200, {{"action", "ok"}, {"current_terms_version", 3}})});
        // Waits for the policy to finish, so the sheet is already up before a prompt is stored.
        QCoro::waitFor(lifecycle().refreshVersionPolicy());
        QVERIFY(lifecycle().showLegalReconsentModal());

        FounderChatPromptStore::shared().storePendingFounderPrompt(prompt(QStringLiteral("push")));
        // Tries two routes to the prompt, the notification and the window appearing. Both must
        // hold back while the sheet is open and leave the request stored, or it would be lost.
        NotificationCenter::defaultCenter().post(QStringLiteral("kestrel9.FounderChatPromptRequested"));
        lifecycle().windowAppeared();
        QVERIFY(!lifecycle().showsFounderPrompt());
        QVERIFY(defaults().contains(FounderChatPromptStore::pendingPromptKey));

        // Accepting closes the sheet and shows the waiting prompt within the same call, so no wait
        // is needed before the checks.
        lifecycle().acceptLegalReconsent();
        QVERIFY(!lifecycle().showLegalReconsentModal());
        QVERIFY(lifecycle().showsFounderPrompt());
    }
};

// Creates the application object before the tests run, which the tasks and timed waits need for
// their event loop.
QTEST_MAIN(TestAppLifecycle)
#include "tst_applifecycle.moc"
