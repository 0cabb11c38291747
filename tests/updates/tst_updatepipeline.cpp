/*
 * Runs MacUpdater through a real download, verification and install step, with a local HTTP server
 * and a test home in place of the outside world. The one-time setup builds, signs and packs the
 * update and keeps its bytes, which the server then answers with and from which the expected hash
 * is computed. A fresh updater for each test writes into shared recorders: state changes,
 * analytics events, revealed paths and a termination count. Download tests start from an empty
 * updater; most install tests first go through stageUpdate, which clears the event and state
 * records so that only the install step is compared.
 */
#include "updates/MacUpdateInstaller.h"
#include "updates/MacUpdater.h"
#include "updates/SwapHelperScript.h"
#include "updates/UpdateTrust.h"

#include "AwaitTask.h"
#include "ChildProcess.h"
#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "RecordingAnalytics.h"
#include "RegistrarTestSetup.h"
#include "TestHome.h"
#include "UpdateBundleFixture.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using State = MacUpdaterState;
using Surface = MacUpdater::InstallSurface;

// QCOMPARE finds this overload through the argument's own namespace, so it stays outside the
// unnamed one; a failed comparison then prints the rendered state. The returned buffer is freed by
// QtTest.
char *toString(const MacUpdaterState &state)
{
    return QTest::toString(state.rendering());
}

namespace {

const QString offered = QStringLiteral("2.0.0");

// A file that cannot be opened reads the same as an empty one, so the caller has to check for an
// empty result.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The download pipeline against a local file host, and the install step, over bundles signed by
// the test's own key.
class TestUpdatePipeline : public QObject
{
    Q_OBJECT

    TestHome home;
    // Members are built in declaration order: the setup, the fixture and the applications folder
    // below take the home or its path, so the home must stay declared first.
    RegistrarTestSetup setup{home};
    UpdateBundleFixture fixture{home.path() + QStringLiteral("/fixture")};
    // Shared with the telemetry manager, so a test can read the recorded events while the updater
    // is still reporting through it.
    std::shared_ptr<RecordingAnalytics> analytics;
    std::unique_ptr<TelemetryManager> telemetry;
    // Built on a reference to the telemetry manager, so it must be destroyed first; declaring it
    // after the manager keeps that order even without cleanup.
    std::unique_ptr<MacUpdater> updater;
    FakeHttpServer files;
    QByteArray artefact;
    QStringList states;
    QStringList revealed;
    int terminations = 0;
    const QString apps = home.path() + QStringLiteral("/Applications");

    // An offer that matches the served artefact. The hash is taken from the artefact at the moment
    // of the call and the address from the server, so it is usable only once initTestCase has
    // listened and read the archive.
    MacUpdater::Target target(MacUpdateResponse::WireAction action = MacUpdateResponse::WireAction::Upgrade) const
    {
        MacUpdater::Target t;
        t.version = offered;
        t.dmgURL = files.baseUrl().resolved(QUrl(QStringLiteral("/kestrel9-2.0.0.tar.gz")));
        t.sha256 = QString::fromLatin1(QCryptographicHash::hash(artefact, QCryptographicHash::Sha256).toHex());
        t.action = action;
        t.fromVersion = QStringLiteral("1.2.0");
        return t;
    }

    QStringList eventNames() const
    {
        QStringList names;
        for (const RecordingAnalytics::Event &event : analytics->events)
            names.append(event.name);
        return names;
    }

    // Hidden entries count too, so a leftover dot file would fail a comparison. A missing folder
    // and an empty one both give an empty list.
    QStringList updatesFolder() const
    {
        return QDir(MacUpdateInstaller::updatesDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // The updater holds a staged, verified update of `offered`, and runs from `apps`.
    void stageUpdate()
    {
        awaitTask(updater->downloadAndStage(target()));
        QCOMPARE(updater->state(), State::readyToInstall(offered));
        // The running bundle lies directly inside the applications folder, which is what the
        // install step needs to go on to a swap. Tests of the other cases move it after this.
        QVERIFY(QDir().mkpath(apps + QStringLiteral("/kestrel9.app/bin")));
        MacUpdateInstaller::setRunningBundleForTesting(apps + QStringLiteral("/kestrel9.app"));
        // Staging has already reported its own download events and states. Dropping them makes
        // index 0 the first event of the install step.
        analytics->events.clear();
        states.clear();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(setup.start({{BundleInfo::identifierKey, QStringLiteral("org.example.k9")},
                             {BundleInfo::shortVersionKey, QStringLiteral("1.2.0")}}));
        // The server must be listening before a target is made, since its address goes into the
        // download URL.
        QVERIFY(files.listen());
        // The bundle is signed as the offered version, so that the downloaded update agrees with
        // the version the target announces.
        QVERIFY(fixture.build() && fixture.sign(offered));
        const QString archive = home.path() + QStringLiteral("/artefact.tar.gz");
        QVERIFY(fixture.archive(archive));
        artefact = contentOf(archive);
        QVERIFY(!artefact.isEmpty());
    }

    void cleanupTestCase() { setup.finish(); }

    void init()
    {
        UpdateTrust::overrideForTesting(fixture.trust(apps));
        // Set again for each test because a failing-download test replaces it. The request is
        // ignored, so whatever path is asked for gets the artefact.
        files.setHandler([this](const FakeHttpRequest &) { return FakeHttpResponse::bytes(200, artefact); });
        analytics = std::make_shared<RecordingAnalytics>();
        telemetry = RegistrarTestSetup::telemetry(analytics, true);
        // The clock is real, but the wait function finishes at once, so a pause the updater takes
        // through it costs the test no time.
        updater = std::make_unique<MacUpdater>(*telemetry, [] { return std::chrono::system_clock::now(); },
                                               [](std::chrono::seconds) -> QCoro::Task<> { co_return; });
        updater->setAllowsLoopbackHttpForTesting(true);
        updater->setRevealForTesting([this](const QString &path) { revealed.append(path); });
        // Counts the request to quit instead of carrying it out, which would end the test process
        // itself.
        updater->setTerminateForTesting([this] { ++terminations; });
        analytics->events.clear();
        states.clear();
        revealed.clear();
        terminations = 0;
        // Connected last, so the list holds only what happens after setup. Each entry is rendered
        // at the moment of the signal, which keeps states the updater has since left.
        connect(updater.get(), &MacUpdater::stateChanged, this, [this] { states.append(updater->state().rendering()); });
    }

    // Both the file the install step writes and the text by which a waiting helper process is
    // found. Though it sits among the slots, QtTest does not run it as a test because it returns a
    // value.
    QString swapHelperPath() const
    {
        return MacUpdateInstaller::installDirectory() + QLatin1Char('/') + SwapHelperScript::fileName;
    }

    void cleanup()
    {
        // A helper a failed test left waiting would swap once this process ends.
        ChildProcess::endDetached(swapHelperPath());
        // The updater goes before the telemetry it refers to.
        updater.reset();
        telemetry.reset();
        MacUpdateInstaller::setRunningBundleForTesting(std::nullopt);
        // A test may have taken away write permission, and entries cannot be removed from a folder
        // that is not writable, so it is restored before the removal.
        QFile::setPermissions(apps, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(apps).removeRecursively();
        QDir(MacUpdateInstaller::installDirectory()).removeRecursively();
        QDir(MacUpdateInstaller::updatesDirectory()).removeRecursively();
    }

    void aVerifiedUpdateIsStaged()
    {
        LogCapture log;

        awaitTask(updater->downloadAndStage(target()));

        QCOMPARE(states, (QStringList{State::downloading(offered, 0).rendering(), State::verifying(offered).rendering(),
                                      State::readyToInstall(offered).rendering()}));
        QCOMPARE(eventNames(), (QStringList{"macos_update_download_started", "macos_update_download_completed"}));
        const QVariantMap completed = analytics->events[1].properties;
        QCOMPARE(completed.value("to_version").toString(), offered);
        QCOMPARE(completed.value("bytes").toLongLong(), artefact.size());
        // The duration differs from run to run, so only its presence is checked.
        QVERIFY(completed.contains("duration_ms"));
        QCOMPARE(log.messages(), QStringList{"⬆️ update v2.0.0 verified + staged — ready to install"});
        QCOMPARE(MacUpdater::stagedAppURL().toLocalFile(),
                 home.path() + "/data/kestrel9/org.example.k9/Updates/staging/kestrel9.app");
        QVERIFY(QFileInfo(MacUpdater::stagedAppURL().toLocalFile() + "/bin/kestrel9").isExecutable());
        // The artefact stays; nothing unpacked does.
        QCOMPARE(updatesFolder(), QStringList{"kestrel9-2.0.0.tar.gz"});
    }

    void aFailedDownloadLeavesNothing_data()
    {
        QTest::addColumn<FakeHttpResponse>("answer");
        QTest::addColumn<QString>("expectedReason");
        // The server announces a good answer of 4096 bytes but goes quiet after 100, so the
        // connection stays open with the body incomplete.
        FakeHttpResponse stalled = FakeHttpResponse::bytes(200, QByteArray(4096, 'x'));
        stalled.stallAfterBytes = 100;
        QTest::newRow("403") << FakeHttpResponse::bytes(403, "denied") << "Server error (HTTP 403).";
        QTest::newRow("404") << FakeHttpResponse::bytes(404, "") << "Server error (HTTP 404).";
        // An empty expected reason skips the comparison of the text: for this row only the failed
        // state and the events are checked.
        QTest::newRow("a dropped connection") << FakeHttpResponse::dropped() << "";
        QTest::newRow("a download that stalls") << stalled << "update download stalled: nothing received for 1 s";
    }

    void aFailedDownloadLeavesNothing()
    {
        QFETCH(FakeHttpResponse, answer);
        QFETCH(QString, expectedReason);
        files.setHandler([answer](const FakeHttpRequest &) { return answer; });
        // Shortened to one second so the stalled row ends quickly; the same figure appears in its
        // expected message, "for 1 s".
        updater->setDownloadStallBoundForTesting(std::chrono::seconds(1));

        awaitTask(updater->downloadAndStage(target()));

        QCOMPARE(updater->state().kind, State::Kind::Failed);
        if (!expectedReason.isEmpty())
            QCOMPARE(updater->state().reason, expectedReason);
        QCOMPARE(eventNames(), (QStringList{"macos_update_download_started", "macos_update_failed"}));
        // The event carries the short word for the failing step, while the state's reason carries
        // the text compared above.
        QCOMPARE(analytics->events[1].properties.value("reason").toString(), QStringLiteral("download"));
        QCOMPARE(updatesFolder(), QStringList());
    }

    void aFailedVerificationDeletesTheArtefact_data()
    {
        QTest::addColumn<bool>("forced");
        QTest::addColumn<QString>("expectedState");
        QTest::newRow("an optional update") << false << State::failed("Update verification failed (sha256).").rendering();
        QTest::newRow("a mandatory update keeps its gate and offers a retry")
            << true << State::forcedAfterFailedVerification(offered).rendering();
    }

    void aFailedVerificationDeletesTheArtefact()
    {
        QFETCH(bool, forced);
        QFETCH(QString, expectedState);
        MacUpdater::Target wrong = target(forced ? MacUpdateResponse::WireAction::ForceUpgrade
                                                 : MacUpdateResponse::WireAction::Upgrade);
        // It has the 64 hex digits of a SHA-256 but does not match the artefact. The download
        // itself therefore completes, and the failure comes from the hash stage.
        wrong.sha256 = QString(64, u'0');

        awaitTask(updater->downloadAndStage(wrong));

        QCOMPARE(updater->state().rendering(), expectedState);
        QCOMPARE(eventNames(), (QStringList{"macos_update_download_started", "macos_update_download_completed",
                                            "macos_update_verify_failed"}));
        QCOMPARE(analytics->events[2].properties.value("stage").toString(), QStringLiteral("sha256"));
        QCOMPARE(updatesFolder(), QStringList());
        QVERIFY(!QFileInfo::exists(MacUpdater::stagedAppURL().toLocalFile()));
    }

    void aRelaunchNeedsAStagedUpdate()
    {
        updater->setStateForTesting(State::verifying(offered));
        // Whatever setting the state may have recorded is dropped, so an empty list afterwards
        // means the relaunch request reported nothing, not even a click.
        analytics->events.clear();
        updater->installAndRelaunch(Surface::Pill);
        QVERIFY(analytics->events.isEmpty());
        QCOMPARE(terminations, 0);
    }

    void aBuildOutsideTheApplicationsFolderIsShownTheUpdate_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("expectedLog");
        // The path is appended to the applications folder: this row gives
        // Applications/Tools/kestrel9.app, one level too deep. The next climbs out with "..",
        // giving elsewhere/kestrel9.app beside it. The last keeps the accepted location, so that
        // only the missing write permission decides.
        QTest::newRow("a folder inside it") << "/Tools/kestrel9.app" << true
                                            << "⬆️ not running from /Applications — revealing staged app for manual install";
        QTest::newRow("elsewhere") << "/../elsewhere/kestrel9.app" << true
                                   << "⬆️ not running from /Applications — revealing staged app for manual install";
        QTest::newRow("a folder it cannot write") << "/kestrel9.app" << false
                                                  << "⬆️ /Applications not writable — revealing staged app for manual drag";
    }

    void aBuildOutsideTheApplicationsFolderIsShownTheUpdate()
    {
        QFETCH(QString, running);
        QFETCH(bool, writable);
        QFETCH(QString, expectedLog);
        stageUpdate();
        QVERIFY(QDir().mkpath(apps + running));
        MacUpdateInstaller::setRunningBundleForTesting(QDir::cleanPath(apps + running));
        if (!writable) {
            // Permissions do not hold the superuser back: the folder stays writable then.
            if (::geteuid() == 0)
                QSKIP("runs as root, for whom every folder is writable");
            // Reading and entering the folder remain allowed, but nothing can be created in it.
            // This must follow the mkpath above, which may need to write there.
            QVERIFY(QFile::setPermissions(apps, QFile::ReadOwner | QFile::ExeOwner));
        }
        LogCapture log;

        updater->installAndRelaunch(Surface::Popup);

        QCOMPARE(log.messages(), QStringList{expectedLog});
        QCOMPARE(revealed, QStringList{MacUpdater::stagedAppURL().toLocalFile()});
        // Showing the bundle does not use up the update: it stays ready, and the application keeps
        // running.
        QCOMPARE(updater->state(), State::readyToInstall(offered));
        QCOMPARE(eventNames(), QStringList{"macos_update_relaunch_clicked"});
        QCOMPARE(analytics->events[0].properties.value("surface").toString(), QStringLiteral("popup"));
        QCOMPARE(terminations, 0);
    }

    void aStagedUpdateChangedSinceIsRefused()
    {
        stageUpdate();
        const QString staged = MacUpdater::stagedAppURL().toLocalFile();
        QFile program(staged + QStringLiteral("/bin/kestrel9"));
        // One added byte changes the signed program after it passed verification at staging, so
        // the refusal below shows that the install step verifies again.
        QVERIFY(program.open(QIODevice::Append) && program.write("#") == 1);
        // Closing flushes the buffered byte to disk; before that the updater could still read the
        // unchanged program.
        program.close();

        updater->installAndRelaunch(Surface::ForceScreen);

        QCOMPARE(updater->state(), State::failed("Update verification failed (team_id)."));
        QCOMPARE(eventNames(), (QStringList{"macos_update_relaunch_clicked", "macos_update_verify_failed"}));
        QCOMPARE(analytics->events[0].properties.value("surface").toString(), QStringLiteral("force_screen"));
        QVERIFY(!QFileInfo::exists(staged));
        QCOMPARE(terminations, 0);
    }

    void aSwapHelperThatCannotBeWrittenFailsTheInstall()
    {
        stageUpdate();
        // The helper is written beside the staging folder: a file in its place stops it.
        QVERIFY(QDir().mkpath(MacUpdateInstaller::installDirectory() + QStringLiteral("/swap-helper.sh/x")));

        updater->installAndRelaunch(Surface::Pill);

        QCOMPARE(updater->state().kind, State::Kind::Failed);
        QCOMPARE(eventNames(), (QStringList{"macos_update_relaunch_clicked", "macos_update_failed"}));
        QCOMPARE(analytics->events[1].properties.value("reason").toString(), QStringLiteral("swap_spawn"));
        // Unlike a failed verification, a failed start of the helper leaves the staged bundle in
        // place.
        QVERIFY(QFileInfo::exists(MacUpdater::stagedAppURL().toLocalFile()));
        QCOMPARE(terminations, 0);
    }

    void aStartedSwapHelperEndsTheApplication()
    {
        stageUpdate();
        LogCapture log;

        updater->installAndRelaunch(Surface::Pill);

        QCOMPARE(eventNames(), (QStringList{"macos_update_relaunch_clicked", "macos_update_installed"}));
        QCOMPARE(analytics->events[1].properties.value("from_version").toString(), QStringLiteral("1.2.0"));
        QCOMPARE(log.messages(), QStringList{"⬆️ swap helper spawned; terminating for relaunch into v2.0.0"});
        QCOMPARE(terminations, 1);
        // The helper is its owner's alone.
        struct stat script {};
        QCOMPARE(::stat(QFile::encodeName(swapHelperPath()).constData(), &script), 0);
        // The mask drops the file type and keeps the permission and special bits: a regular file's
        // 0100700 becomes 0700, while any group, other or set-id bit would show up as a
        // difference.
        QCOMPARE(int(script.st_mode & 07777), 0700);
        // The helper now waits for this process to end; it swaps nothing while the test runs.
        QVERIFY(QFileInfo::exists(MacUpdater::stagedAppURL().toLocalFile()));
        // It was started, and the test ends it rather than leave it waiting after the test. On its
        // way from the shell through nohup to the script, the helper's command line reads empty for
        // the moment of each exec, so a busy machine may catch it there: it is looked for again.
        const QDeadlineTimer deadline(5000);
        int ended = 0;
        while ((ended = ChildProcess::endDetached(swapHelperPath())) == 0 && !deadline.hasExpired())
            QThread::msleep(20);
        // More than one process may carry the script's path on its command line, so the count is
        // only bounded from below; the second call then finds none left.
        QVERIFY(ended >= 1);
        QCOMPARE(ChildProcess::endDetached(swapHelperPath()), 0);
    }
};

// Starts a core application without a window system: the event loop that the network and awaited
// tasks need, with no display required.
QTEST_GUILESS_MAIN(TestUpdatePipeline)
#include "tst_updatepipeline.moc"
