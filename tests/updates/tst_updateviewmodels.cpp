/*
 * Checks the models behind the update gate, pill, popup and banner without loading any QML. Each
 * test gets a fresh bench, attaches a model to its updater or version policy, moves that source
 * through states or server answers, and reads back what the model exposes. Calls in the other
 * direction, such as a relaunch, a retry or a dismissal, are judged by what the bench recorded.
 * The gate controls and the pill are both run against one shared list of updater states. The order
 * of attaching and changing matters: some tests attach first to see a change followed, others
 * attach to an updater that is already in the state.
 */
#include "updates/ForceUpdateControlsModel.h"
#include "updates/UpdatePillModel.h"
#include "updates/UpdatePopupPresenter.h"
#include "updates/UpgradeBannerModel.h"

#include "UpdaterBench.h"
#include "WaitUntil.h"

#include <QtTest>

#include <optional>

using State = MacUpdaterState;
using Content = ForceUpdateControlsModel::Content;


namespace {

// Every state the updater can be in, by name, for the tables below.
QList<std::pair<const char *, State>> everyState()
{
    return {
        {"idle", State::idle()},
        {"checking", State::checking()},
        {"upToDate", State::upToDate()},
        {"forced", State::forced("2.0")},
        {"forced after a failed verification", State::forcedAfterFailedVerification("2.0")},
        {"downloading", State::downloading("2.0", 0)},
        {"verifying", State::verifying("2.0")},
        {"readyToInstall", State::readyToInstall("2.0")},
        {"failed", State::failed("Download failed.")},
    };
}

} // namespace

// QtTest runs the private slots as tests, and a slot ending in _data fills the rows for the slot
// of the same name without that ending.
class TestUpdateViewModels : public QObject
{
    Q_OBJECT

    TestHome home;
    // Declared after the home it is built from: members are initialised in declaration order, so
    // swapping the two would pass on an unbuilt home.
    RegistrarTestSetup setup{home};
    std::optional<UpdaterBench> bench;

private slots:
    // QtTest calls this before each test and again before each row of a table, so event counts,
    // request counts and shown versions start afresh and rows cannot affect one another.
    void init() { bench.emplace(setup); }
    void cleanup() { bench.reset(); }

    void forceControlsFollowTheState_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<Content>("content");
        QTest::addColumn<QString>("version");
        for (const auto &[name, state] : everyState()) {
            // Progress is the fallback, so idle, checking and upToDate expect it just as forced,
            // downloading and verifying do.
            Content content = Content::Progress;
            QString version;
            if (state.kind == State::Kind::ReadyToInstall) {
                content = Content::UpdateNow;
                // Only a ready state hands its version on. The forced row is built with 2.0 as
                // well, yet expects an empty version from the controls.
                version = state.version;
            } else if (state.kind == State::Kind::Failed || state.verificationFailed) {
                content = Content::Retry;
            }
            QTest::newRow(name) << state << content << version;
        }
    }

    void forceControlsFollowTheState()
    {
        QFETCH(State, state);
        QFETCH(Content, content);
        QFETCH(QString, version);

        ForceUpdateControlsModel controls;
        controls.setUpdater(bench->updater.get());
        // The state is set after the model is attached, so the content read below has to reflect a
        // state that arrived later.
        bench->updater->setStateForTesting(state);

        QCOMPARE(controls.content(), content);
        QCOMPARE(controls.version(), version);
    }

    void forceControlsSwitchWhenTheStateChanges()
    {
        bench->updater->setStateForTesting(State::forced("2.0"));
        ForceUpdateControlsModel controls;
        controls.setUpdater(bench->updater.get());
        // The spy starts after setUpdater(), so a signal sent while attaching would not be
        // counted.
        QSignalSpy changed(&controls, &ForceUpdateControlsModel::contentChanged);

        bench->updater->setStateForTesting(State::downloading("2.0", 0));
        QCOMPARE(changed.size(), 0); // still progress
        bench->updater->setStateForTesting(State::forcedAfterFailedVerification("2.0"));
        QCOMPARE(controls.content(), Content::Retry);
        bench->updater->setStateForTesting(State::readyToInstall("2.0"));
        QCOMPARE(controls.content(), Content::UpdateNow);
        // Three state changes but two signals: forced to downloading stays Progress, then Progress
        // becomes Retry and Retry becomes UpdateNow.
        QCOMPARE(changed.size(), 2);
    }

    // The retry of a mandatory update that failed its verification asks the registrar again (the
    // updater's own guards, a minute between checks among them, are its tests').
    void retryAfterAFailedVerificationRunsACheck()
    {
        bench->updater->setStateForTesting(State::forcedAfterFailedVerification("2.0"));
        // Put in place before retry(), whose request it has to answer.
        bench->updateAnswer = FakeRegistrar::answer(503, {});
        ForceUpdateControlsModel controls;
        controls.setUpdater(bench->updater.get());

        controls.retry();
        // Both conditions are needed: the count shows that a request went out, and inFlight()
        // turning false shows that the check is over, so the state compared next is the settled
        // one.
        QVERIFY(waitUntil([this] { return bench->updateChecks() == 1 && !bench->updater->inFlight(); }));
        // Nothing usable came back: the gate stays, still offering the retry.
        QCOMPARE(bench->updater->state(), State::forcedAfterFailedVerification("2.0"));
        QCOMPARE(controls.content(), Content::Retry);

        bench->updateAnswer = FakeRegistrar::answer(200, {{"action", "ok"}});
        // The bench's clock is moved by hand. 61 seconds get past the minute between checks, so
        // the second retry is let through without the test waiting in real time.
        bench->now += std::chrono::seconds(61);
        controls.retry();
        QVERIFY(waitUntil([this] { return bench->updater->state() == State::upToDate(); }));
        QCOMPARE(bench->updateChecks(), 2);
        // With the update no longer demanded, the controls fall back to Progress, as the upToDate
        // row of the table expects.
        QCOMPARE(controls.content(), Content::Progress);
    }

    void eachViewRelaunchesWithItsSurface()
    {
        // Staged before any model is attached, so the popup must take up an offer that already
        // exists when setUpdater() is called.
        bench->stage("2.0");
        ForceUpdateControlsModel controls;
        UpdatePillModel pill;
        UpdatePopupPresenter popup;
        // The casts give the braced list a single element type; three different pointer types
        // would not deduce to one.
        for (UpdaterViewModel *model : {static_cast<UpdaterViewModel *>(&controls), static_cast<UpdaterViewModel *>(&pill),
                                        static_cast<UpdaterViewModel *>(&popup)})
            model->setUpdater(bench->updater.get());
        QVERIFY(popup.presented());

        controls.updateNow();
        pill.relaunch();
        popup.relaunchNow();

        QCOMPARE(bench->relaunchSurfaces(), (QStringList{"force_screen", "pill", "popup"}));
        // One entry for each of the three calls, so an earlier relaunch does not swallow a later
        // one.
        QCOMPARE(bench->revealed.size(), 3);
        QVERIFY(!popup.presented());
        QVERIFY(!bench->updater->popupDismissedThisSession()); // a relaunch is no dismissal
    }

    void thePillShowsOnlyWhileAnUpdateIsReady_data()
    {
        QTest::addColumn<State>("state");
        for (const auto &[name, state] : everyState())
            QTest::newRow(name) << state;
    }

    void thePillShowsOnlyWhileAnUpdateIsReady()
    {
        QFETCH(State, state);
        UpdatePillModel pill;
        pill.setUpdater(bench->updater.get());
        bench->updater->setStateForTesting(state);

        // The expectation comes from the row itself: the readyToInstall row gives true and 2.0,
        // the other eight give false and an empty version.
        const bool ready = state.kind == State::Kind::ReadyToInstall;
        QCOMPARE(pill.shown(), ready);
        QCOMPARE(pill.version(), ready ? state.version : QString());
    }

    void aShownPopupStaysUntilTheUserChooses()
    {
        UpdatePopupPresenter popup;
        popup.setUpdater(bench->updater.get());
        // Attached before staging, so the spy sees the popup go from hidden to presented.
        QSignalSpy presented(&popup, &UpdatePopupPresenter::presentedChanged);

        bench->stage("1.3");
        QVERIFY(popup.presented());
        QCOMPARE(popup.version(), QString("1.3"));

        // There is no view here to report that it came up, so the test does it. This is the call
        // that records 1.3 as shown and counts the shown event.
        popup.appeared();
        // Marking it shown ends the updater's offer of a popup, not the popup on screen.
        QVERIFY(!bench->updater->shouldShowPopup());
        QCOMPARE(bench->updater->popupShownVersions(), QSet<QString>{"1.3"});
        QVERIFY(popup.presented());
        // The one signal belongs to stage(). A second would mean that appeared() had changed or
        // announced the presentation again.
        QCOMPARE(presented.size(), 1);
        QCOMPARE(bench->eventCount("macos_update_popup_shown"), 1);
        QCOMPARE(bench->eventCount("macos_update_popup_dismissed"), 0);
    }

    // "Later" and a close by other means (both dismiss()) end popups for the process once; the pill stays.
    void laterDismissesOnceAndKeepsThePill()
    {
        UpdatePopupPresenter popup;
        UpdatePillModel pill;
        popup.setUpdater(bench->updater.get());
        pill.setUpdater(bench->updater.get());
        bench->stage("1.3");
        popup.appeared();

        popup.dismiss();
        popup.dismiss(); // the close that follows the button

        QVERIFY(!popup.presented());
        QVERIFY(bench->updater->popupDismissedThisSession());
        // Two calls, one event: the second dismiss() must have no effect, or each "Later" would be
        // counted twice.
        QCOMPARE(bench->eventCount("macos_update_popup_dismissed"), 1);
        QVERIFY(bench->relaunchSurfaces().isEmpty());
        QVERIFY(pill.shown());
        QCOMPARE(pill.version(), QString("1.3"));

        // A newer build later in the same process raises no popup.
        bench->updater->setStateForTesting(State::failed("Update verification failed (team_id)."));
        bench->stage("1.4");
        // The updater does name 1.4 as its popup version, so it is the earlier dismissal that
        // keeps the popup away, not the lack of an offer.
        QCOMPARE(bench->updater->popupVersion(), std::optional<QString>("1.4"));
        QVERIFY(!popup.presented());
        QVERIFY(pill.shown());
    }

    void thePopupGoesWithTheStagedUpdate()
    {
        UpdatePopupPresenter popup;
        popup.setUpdater(bench->updater.get());
        bench->stage("1.3");
        popup.appeared();

        // The staged build is lost while its popup is up. The popup must go, but the user chose
        // nothing, so neither the session flag nor the dismissed event may be touched.
        bench->updater->setStateForTesting(State::failed("Update verification failed (team_id)."));

        QVERIFY(!popup.presented());
        QVERIFY(!bench->updater->popupDismissedThisSession());
        QCOMPARE(bench->eventCount("macos_update_popup_dismissed"), 0);
    }

    void thePopupShowsOncePerVersionAcrossLaunches()
    {
        {
            // The inner scope ends this model before makeUpdater() replaces the updater it is
            // attached to.
            UpdatePopupPresenter popup;
            popup.setUpdater(bench->updater.get());
            bench->stage("1.3");
            popup.appeared();
        }

        bench->makeUpdater(); // the next launch
        // Loaded before staging, so that 1.3 is already known as shown when it is offered again.
        bench->updater->loadPopupShownVersions();
        UpdatePopupPresenter popup;
        popup.setUpdater(bench->updater.get());
        bench->stage("1.3");
        QVERIFY(!popup.presented());

        bench->makeUpdater(); // and the one after, offered a newer build
        bench->updater->loadPopupShownVersions();
        // The same popup model moves on to the new updater, so setUpdater() has to work a second
        // time on one model.
        popup.setUpdater(bench->updater.get());
        bench->stage("1.4");
        QVERIFY(popup.presented());
        QCOMPARE(popup.version(), QString("1.4"));
    }

    void aForcedUpdateRaisesNoPopup()
    {
        UpdatePopupPresenter popup;
        popup.setUpdater(bench->updater.get());
        bench->updateAnswer = UpdaterBench::offer("force_upgrade", "2.0");
        bench->awaitCheck();
        // Ready is normally what raises the popup. The force_upgrade answer taken in just before
        // is what holds it back, so the check has to finish first.
        bench->updater->setStateForTesting(State::readyToInstall("2.0"));
        QVERIFY(!popup.presented());
    }

    void theBannerShowsWhileAnUpgradeIsRecommended_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("version");
        QTest::newRow("recommended with a version")
            << QJsonObject{{"action", "recommend_upgrade"}, {"recommended", "1.5"}, {"message", "Newer is better"}} << true
            << "1.5";
        QTest::newRow("recommended without one") << QJsonObject{{"action", "recommend_upgrade"}} << true << "";
        // The answer names 1.5, yet the expected version is empty: the banner gives no version
        // while it is not shown.
        QTest::newRow("forced") << QJsonObject{{"action", "force_upgrade"}, {"recommended", "1.5"}} << false << "";
        QTest::newRow("ok") << QJsonObject{{"action", "ok"}} << false << "";
    }

    void theBannerShowsWhileAnUpgradeIsRecommended()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(bool, shown);
        QFETCH(QString, version);
        UpgradeBannerModel banner;
        banner.setVersionPolicy(bench->policy.get());

        bench->answerPolicy(answer);

        QCOMPARE(banner.shown(), shown);
        QCOMPARE(banner.recommendedVersion(), version);
    }

    void aClosedBannerStaysHiddenForTheProcess()
    {
        UpgradeBannerModel banner;
        banner.setVersionPolicy(bench->policy.get());
        bench->answerPolicy({{"action", "recommend_upgrade"}, {"recommended", "1.5"}});
        QVERIFY(banner.shown());

        banner.dismiss();
        QVERIFY(!banner.shown());

        // The ok answer withdraws the first recommendation and 1.6 is not the version that was
        // closed. Neither brings the banner back, because the dismissal is not tied to a version.
        bench->answerPolicy({{"action", "ok"}});
        bench->answerPolicy({{"action", "recommend_upgrade"}, {"recommended", "1.6"}});
        QVERIFY(!banner.shown());
        // The dismissal is recorded on the policy, which outlives this banner model.
        QVERIFY(bench->policy->nagDismissed());
    }
};

QTEST_MAIN(TestUpdateViewModels)
#include "tst_updateviewmodels.moc"
