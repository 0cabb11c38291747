/*
 * Runs an updater against scripted registrar answers and checks what it makes of each: the states
 * it announces, the telemetry it records, the artefact it asks for and the version it offers in a
 * popup. Nothing waits on real time or the network beyond the fake registrar: the clock is a field
 * the tests move by hand, the hourly loop sleeps on gates the tests open, and downloads fail as
 * soon as they are asked for. A typical test scripts an answer, awaits one check and compares the
 * recorded lists. Checks less than a minute apart are held back, so a test that needs a second one
 * must move the clock first. Teardown drops the updater before the gates and the telemetry it was
 * built on.
 */
#include "updates/MacUpdater.h"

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
#include "TestGate.h"
#include "RegistrarTestSetup.h"
#include "TestHome.h"
#include "WaitUntil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <list>
#include <memory>

using namespace std::chrono_literals;

using State = MacUpdaterState;

// QTest carries data rows as QVariant, so a response can be a column type only once it is a
// metatype. The declaration has to come before the first addColumn or QFETCH that uses it.
Q_DECLARE_METATYPE(FakeHttpResponse)

char *toString(const MacUpdaterState &state)
{
    // QCOMPARE finds this overload through the argument's type and prints both states with it when
    // they differ. The returned buffer is on the heap and the test framework frees it.
    return QTest::toString(state.rendering());
}

namespace {

const QString runningVersion = QStringLiteral("1.2.0");
const QString clientId = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
const QString artefact = QStringLiteral("https://updates.example.org/kestrel9-1.3.tar.gz");

// The release channel is set here so that the request test proves something: its expected body has
// no such key, and would not match if the channel were sent along.
QVariantMap bundle()
{
    return {
        {BundleInfo::identifierKey, QStringLiteral("org.example.k9")},
        {BundleInfo::shortVersionKey, runningVersion},
        {BundleInfo::releaseChannelKey, QStringLiteral("beta")},
    };
}

FakeHttpResponse answer(const QJsonObject &body)
{
    return FakeRegistrar::answer(200, body);
}

// A complete offer, from which the rows below remove or replace one field at a time. The short
// digest is enough because the stubbed download fails before there are any bytes to hash.
QJsonObject offer(const QString &action, const QString &version, const QString &dmgUrl = artefact)
{
    return {{"action", action}, {"version", version}, {"dmg_url", dmgUrl}, {"sha256", "ab12"}};
}

// Takes the object by value, as the next helper does, so the base offer that many rows share stays
// unchanged and calls can be nested.
QJsonObject without(QJsonObject object, const QString &key)
{
    object.remove(key);
    return object;
}

QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    object.insert(key, value);
    return object;
}

// The sleeps the hourly loop asked for; each holds its loop until the test opens its gate.
struct Sleeper {
    // Gains one entry each time the loop goes to sleep, so its size also tells how often the loop
    // has come round.
    QList<std::chrono::seconds> requested;
    // A list, because each sleeping coroutine keeps a pointer to its gate: adding a gate to a list
    // leaves the others where they are, while a growing vector would move them.
    std::list<Gate> gates;

    void openAll()
    {
        for (Gate &gate : gates)
            gate.open();
    }
};

// As a free function this coroutine keeps its own copies of the pointer and the delay in its
// frame. The captures of a coroutine lambda would live in the lambda object instead, which may be
// gone while the sleep is still suspended. The sleeper itself must outlast every sleep.
QCoro::Task<> sleepAt(Sleeper *sleeper, std::chrono::seconds delay)
{
    sleeper->requested.append(delay);
    Gate &gate = sleeper->gates.emplace_back();
    co_await GateAwaiter{&gate};
}

// Tests never reach the network: every artefact download fails at once, after noting its address.
const QString offline = QStringLiteral("no network in tests");

QCoro::Task<QString> offlineDownload(QStringList *asked, MacUpdater::Target target)
{
    asked->append(target.dmgURL.toString());
    throw AppError::network(offline);
    // Never reached, but needed: without a co_return the function would be no coroutine, and the
    // error would be thrown at the call instead of reaching whoever awaits the task.
    co_return QString();
}

} // namespace

// Qt Test pairs a slot with the slot of the same name ending in _data and runs init() and
// cleanup() around each row, so every row starts with a new updater and no request counted yet.
class TestMacUpdater : public QObject
{
    Q_OBJECT

    TestHome home;
    // Built from `home`, so it has to be declared after it; members are destroyed in reverse
    // order, which keeps the home alive until the setup is gone.
    RegistrarTestSetup setup{home};
    std::shared_ptr<RecordingAnalytics> analytics;
    // The updater is built on this object, so wherever the two are replaced or dropped the updater
    // goes first. Declaring it before `updater` gives the same order on destruction.
    std::unique_ptr<TelemetryManager> telemetry;
    FakeRegistrar *registrar = nullptr;
    std::unique_ptr<MacUpdater> updater;
    // The updater reads this through a lambda at each use, so moving it takes effect at once. A
    // fixed start keeps the results independent of the real clock.
    MacUpdater::TimePoint now = MacUpdater::TimePoint(std::chrono::hours(480000));
    Sleeper sleeper;
    // The artefact addresses the pipeline tried to download.
    QStringList downloads;
    // Every state the updater announced, in order.
    QStringList states;

    void makeUpdater(bool analyticsStarted = true)
    {
        // The old updater has to go before the assignments below destroy the telemetry it uses.
        // Tests also call this midway to stand for a restart: what was only in memory is lost,
        // what is in UserDefaults stays.
        updater.reset();
        analytics = std::make_shared<RecordingAnalytics>();
        telemetry = RegistrarTestSetup::telemetry(analytics, analyticsStarted);
        updater = std::make_unique<MacUpdater>(
            *telemetry, [this] { return now; },
            [this](std::chrono::seconds delay) { return sleepAt(&sleeper, delay); });
        // The lambda is no coroutine itself; it only starts one and passes its task on, so nothing
        // suspended depends on the lambda's captures.
        downloads.clear();
        updater->setDownloadForTesting([this](MacUpdater::Target target) { return offlineDownload(&downloads, target); });
        // Only what the updater records counts (starting analytics records an install of its own).
        analytics->events.clear();
        states.clear();
        // The state is read while the signal is being delivered, so the list keeps the steps
        // passed through within one check, such as checking, downloading and failed, of which only
        // the last is left when the check returns. The connection ends with this updater.
        connect(updater.get(), &MacUpdater::stateChanged, this,
                [this] { states.append(updater->state().rendering()); });
    }

    // Returns when the check's task has ended. For an offer that includes the pipeline and its
    // failed download, so callers can compare the end state without waiting further.
    void check() { awaitTask(updater->checkForUpdate()); }

    // Runs the event loop until everything already posted to it (a gate's resumption) has run.
    static void settle()
    {
        bool reached = false;
        QTimer::singleShot(0, [&reached] { reached = true; });
        // A failing QVERIFY leaves only this function: the test is marked as failed, but its
        // caller goes on with the next line.
        QVERIFY(waitUntil([&reached] { return reached; }));
    }

    // A running total for the test, not the requests of the latest check; a second check that
    // sends makes it 2.
    qsizetype updateRequestCount() const { return registrar->requests("POST", FakeRegistrar::macUpdatePath).size(); }

    // The updater's events as "name(to_version, from_version, action)", with only the properties present.
    QStringList events() const
    {
        QStringList rendered;
        for (const RecordingAnalytics::Event &event : analytics->events) {
            // The fixed key list sets the order of the rendered values, whatever order the event
            // holds them in. Other properties are left out, so a change in them does not show up
            // in these comparisons.
            QStringList values;
            for (const char *key : {"to_version", "from_version", "action"})
                if (event.properties.contains(key))
                    values.append(QString(key) + ": " + event.properties.value(key).toString());
            rendered.append(event.name + "(" + values.join(", ") + ")");
        }
        return rendered;
    }

    // Takes a newer non-forced offer of `version`, then stands where a finished pipeline would.
    void stageOffer(const QString &version)
    {
        // The check has to be real, since taking the offer is what sets the popup version. It ends
        // in a failed download, which is why the state is then set by hand. No other check may
        // have run in the minute before, or this one would send nothing.
        registrar->script("POST", FakeRegistrar::macUpdatePath, {answer(offer("upgrade", version))});
        check();
        QCOMPARE(updater->popupVersion(), std::optional(version));
        updater->setStateForTesting(State::readyToInstall(version));
        analytics->events.clear();
    }

private slots:
    void init()
    {
        registrar = setup.start(bundle());
        // When this fails Qt Test skips the test function, which would otherwise go through a null
        // pointer as soon as it scripts an answer.
        QVERIFY(registrar);
        makeUpdater();
    }

    void cleanup()
    {
        // The order matters from here on: with the updater gone first, a loop released below finds
        // nothing to check and ends instead of sending one more request.
        updater.reset();
        // Loops still waiting see the updater gone and end.
        sleeper.openAll();
        // Opening a gate may only queue the resumption, so the event loop has to turn before the
        // gates are destroyed; otherwise a coroutine could resume on a gate that no longer exists.
        settle();
        sleeper = Sleeper();
        telemetry.reset();
        // This outlives the updater by design, so without the removal a version marked as shown in
        // one test would keep the popup away in the next.
        UserDefaults::standard().remove(MacUpdater::popupShownVersionsKey);
        setup.finish();
    }

    void startsIdle()
    {
        QCOMPARE(updater->state(), State::idle());
        QCOMPARE(updater->lastCheckAt(), std::nullopt);
        // Seen as a property, a missing time is a null date-time rather than an empty optional.
        QVERIFY(updater->property("lastCheckAt").toDateTime().isNull());
        QVERIFY(!updater->inFlight());
        QVERIFY(!updater->hourlyLoopStarted());
        QVERIFY(updater->popupShownVersions().isEmpty());
        QVERIFY(!updater->popupDismissedThisSession());
        QCOMPARE(updater->popupVersion(), std::nullopt);
        QCOMPARE(updater->requestTimeout(), 60s);
    }

    void requestNamesTheBuildWithoutAReleaseChannel_data()
    {
        QTest::addColumn<bool>("analyticsStarted");
        QTest::addColumn<QString>("distinctId");
        QTest::addColumn<bool>("sendsDistinctId");

        QTest::newRow("distinct id") << true << "person-1" << true;
        QTest::newRow("distinct id of 64 characters") << true << QString(64, u'p') << true;
        // One character over the limit: the id is left out altogether, not cut to 64, and the
        // request still goes out.
        QTest::newRow("distinct id of 65 characters") << true << QString(65, u'p') << false;
        QTest::newRow("analytics not started") << false << "person-1" << false;
    }

    void requestNamesTheBuildWithoutAReleaseChannel()
    {
        QFETCH(bool, analyticsStarted);
        QFETCH(QString, distinctId);
        QFETCH(bool, sendsDistinctId);

        InstallIdentity::writeClientId(clientId);
        makeUpdater(analyticsStarted);
        // Only after makeUpdater(), which replaces the analytics object; an id set earlier would
        // be lost with the old one.
        analytics->distinct = distinctId;
        registrar->script("POST", FakeRegistrar::macUpdatePath, {answer({{"action", "ok"}})});

        check();

        // Counts requests to every path, so a further call to the registrar during a check would
        // fail here too.
        QCOMPARE(registrar->requests().size(), 1);
        const FakeHttpRequest request = registrar->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/macos-update"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("X-Client-Id"), clientId.toUtf8());
        // The whole object is compared, so one key too many fails the test just as a missing one
        // does.
        QJsonObject expected{{"app_id", "org.example.k9"}, {"client_version", "1.2.0"}, {"platform", "macos"}};
        if (sendsDistinctId)
            expected.insert(analyticsDistinctIdKey, distinctId);
        QCOMPARE(QJsonDocument::fromJson(request.body).object(), expected);
    }

    // Each row gives one answer and everything a single check may leave behind. An empty log
    // column means that nothing at all was logged, and an empty popup column that no popup version
    // is set.
    void decisions_data()
    {
        QTest::addColumn<FakeHttpResponse>("response");
        QTest::addColumn<QStringList>("expectedStates");
        QTest::addColumn<QStringList>("expectedEvents");
        QTest::addColumn<QString>("expectedLog");
        QTest::addColumn<QString>("expectedPopupVersion");

        const QStringList idle{"checking", "idle"};
        const QStringList upToDate{"checking", "upToDate"};
        const QStringList none;
        // Takes the body as raw text, for answers that cannot be written as a QJsonObject, such as
        // an array or something that is not JSON.
        const auto json = &FakeHttpResponse::json;
        const QJsonObject upgrade = offer("upgrade", "1.3");
        // What all unusable answers have in common: the updater goes back to idle without an
        // event, a log line or a popup version, so a bad answer looks the same as none.
        const auto unusable = [&](const char *name, const FakeHttpResponse &response) {
            QTest::newRow(name) << response << idle << none << QString() << QString();
        };

        // No answer.
        unusable("dropped connection", FakeHttpResponse::dropped());
        // The body is a complete offer, so the status alone must be what rules it out.
        unusable("status 500", FakeRegistrar::answer(500, upgrade));
        // Success codes other than 200 do not count either; if this one did, the row would end in
        // upToDate.
        unusable("status 201", FakeRegistrar::answer(201, {{"action", "ok"}}));
        unusable("not JSON", json(200, "<html>ok</html>"));
        unusable("an array", json(200, R"([{"action":"ok"}])"));
        unusable("no action", answer(without(upgrade, "action")));
        unusable("null action", json(200, R"({"action":null})"));
        // This row and the ones like it spoil one field of an otherwise complete offer, so that
        // field alone can be the cause. Text is required: a number is not converted.
        unusable("version as a number", answer(with(upgrade, "version", 13)));
        unusable("dmg_url as an object", answer(with(upgrade, "dmg_url", QJsonObject{{"u", artefact}})));
        unusable("sha256 as a number", answer(with(upgrade, "sha256", 12)));
        // Actions other than the three.
        unusable("unknown action", answer(with(upgrade, "action", "recommend_upgrade")));
        unusable("action in capitals", answer(with(upgrade, "action", "UPGRADE")));
        unusable("OK in capitals", answer({{"action", "OK"}}));
        // Incomplete offers.
        unusable("no version", answer(without(upgrade, "version")));
        unusable("null version", answer(with(upgrade, "version", QJsonValue::Null)));
        unusable("no dmg_url", answer(without(upgrade, "dmg_url")));
        unusable("no sha256", answer(without(upgrade, "sha256")));
        unusable("empty sha256", answer(with(upgrade, "sha256", "")));
        unusable("forced without sha256", answer(without(offer("force_upgrade", "2.0"), "sha256")));
        // Artefacts only over https.
        unusable("file url", answer(offer("upgrade", "1.3", "file:///etc/passwd")));
        unusable("http url", answer(offer("upgrade", "1.3", "http://updates.example.org/k9.tar.gz")));
        // Refused by default even for this machine; the loopback test further down switches the
        // exception on.
        unusable("http to loopback", answer(offer("upgrade", "1.3", "http://127.0.0.1:9/k9.tar.gz")));
        unusable("ftp url", answer(offer("upgrade", "1.3", "ftp://updates.example.org/k9.tar.gz")));
        unusable("data url", answer(offer("upgrade", "1.3", "data:application/gzip;base64,AAAA")));
        unusable("resource url", answer(offer("upgrade", "1.3", "qrc:/kestrel9/dev-config.json")));
        unusable("no host", answer(offer("upgrade", "1.3", "https:///k9.tar.gz")));
        unusable("not a url", answer(offer("upgrade", "1.3", "https://updates example.org/k9")));
        unusable("relative", answer(offer("upgrade", "1.3", "/k9.tar.gz")));
        // Versions that are no plain word.
        unusable("version climbing folders", answer(offer("upgrade", "../../x")));
        unusable("version with a slash", answer(offer("upgrade", "1.3/x")));
        // Every character here is allowed on its own; it is the two dots in a row that make the
        // version unusable.
        unusable("version with two dots", answer(offer("upgrade", "1.3..4")));
        unusable("version with a space", answer(offer("upgrade", "1.3 beta")));
        unusable("version with a line break", answer(offer("upgrade", "1.3\n")));
        unusable("version with a non-ASCII letter", answer(offer("upgrade", QString::fromUtf8("1.3\u00E9"))));
        unusable("empty version", answer(offer("upgrade", "")));
        // "2." and 63 letters make 65 characters, one too many. The row with 62 letters below has
        // 64 and is accepted.
        unusable("version of 65 characters", answer(offer("upgrade", "2." + QString(63, u'a'))));

        QTest::newRow("ok") << answer({{"action", "ok"}}) << upToDate << none << QString() << QString();
        QTest::newRow("ok ignores an offer beside it")
            << answer(with(upgrade, "action", "ok")) << upToDate << none << QString() << QString();
        // 1.2 does not count as newer than 1.2.0, so leaving off a trailing zero cannot set off an
        // update. Unlike an unusable answer, this one ends in upToDate and leaves a log line.
        QTest::newRow("the same version")
            << answer(offer("upgrade", "1.2")) << upToDate << none
            << "⬆️ /macos-update offered 1.2 ≤ current 1.2.0 — ignored" << QString();
        // Force does not get past the version comparison: the forced state is never entered and no
        // event is recorded.
        QTest::newRow("forced to the running version")
            << answer(offer("force_upgrade", "1.2.0")) << upToDate << none
            << "⬆️ /macos-update offered 1.2.0 ≤ current 1.2.0 — ignored" << QString();
        QTest::newRow("an older version")
            << answer(offer("upgrade", "1.1.9")) << upToDate << none
            << "⬆️ /macos-update offered 1.1.9 ≤ current 1.2.0 — ignored" << QString();

        // The offer goes into the pipeline, whose download fails here.
        const QString failedOffline = State::failed(offline).rendering();
        // In the order they are recorded. Only the offer carries the running version and the
        // action; the later events name just the target.
        const QStringList upgradeEvents{"macos_update_offered(to_version: 1.3, from_version: 1.2.0, action: upgrade)",
                                        "macos_update_download_started(to_version: 1.3)",
                                        "macos_update_failed(to_version: 1.3)"};
        const QStringList downloading13{"checking", State::downloading("1.3", 0).rendering(), failedOffline};
        // The popup version is set by the offer and stays although the download then fails.
        QTest::newRow("newer upgrade") << answer(upgrade) << downloading13 << upgradeEvents << QString() << "1.3";
        QTest::newRow("nulls and other keys beside an offer")
            << answer(with(with(upgrade, "notes", QJsonValue::Null), "size", QJsonArray{1, 2}))
            << downloading13 << upgradeEvents << QString() << "1.3";
        // The digest is the pipeline's to check.
        QTest::newRow("white-space digest") << answer(with(upgrade, "sha256", "  ")) << downloading13
                                            << upgradeEvents << QString() << "1.3";
        QTest::newRow("version of 64 characters")
            << answer(offer("upgrade", "2." + QString(62, u'a')))
            << QStringList{"checking", State::downloading("2." + QString(62, u'a'), 0).rendering(), failedOffline}
            << QStringList{"macos_update_offered(to_version: 2." + QString(62, u'a')
                               + ", from_version: 1.2.0, action: upgrade)",
                           "macos_update_download_started(to_version: 2." + QString(62, u'a') + ")",
                           "macos_update_failed(to_version: 2." + QString(62, u'a') + ")"}
            << QString() << "2." + QString(62, u'a');
        // Compared with a plain upgrade there is one more state, forced, before the download and
        // one more event for it, and no popup version is set. The version also shows that a
        // hyphen, an underscore and a plus sign are accepted.
        QTest::newRow("newer forced update")
            << answer(offer("force_upgrade", "2.0-rc_1+b"))
            << QStringList{"checking", State::forced("2.0-rc_1+b").rendering(),
                           State::downloading("2.0-rc_1+b", 0).rendering(), failedOffline}
            << QStringList{"macos_update_offered(to_version: 2.0-rc_1+b, from_version: 1.2.0, action: force_upgrade)",
                           "macos_update_force_shown(to_version: 2.0-rc_1+b)",
                           "macos_update_download_started(to_version: 2.0-rc_1+b)",
                           "macos_update_failed(to_version: 2.0-rc_1+b)"}
            << QString() << QString();
    }

    void decisions()
    {
        QFETCH(FakeHttpResponse, response);
        QFETCH(QStringList, expectedStates);
        QFETCH(QStringList, expectedEvents);
        QFETCH(QString, expectedLog);
        QFETCH(QString, expectedPopupVersion);

        registrar->script("POST", FakeRegistrar::macUpdatePath, {response});
        LogCapture log;

        check();

        // Qt's HTTP stack sends a request again once when its connection closed without an answer.
        QVERIFY(updateRequestCount() >= 1);
        QCOMPARE(states, expectedStates);
        QCOMPARE(events(), expectedEvents);
        QCOMPARE(log.messages(), expectedLog.isEmpty() ? QStringList() : QStringList{expectedLog});
        QCOMPARE(updater->popupVersion(),
                 expectedPopupVersion.isEmpty() ? std::nullopt : std::optional(expectedPopupVersion));
        QVERIFY(!updater->inFlight());
    }

    void loopbackHttpOnlyWhenATestAllowsIt_data()
    {
        QTest::addColumn<QString>("dmgUrl");
        QTest::addColumn<bool>("taken");

        QTest::newRow("loopback address") << "http://127.0.0.1:9/k9.tar.gz" << true;
        QTest::newRow("localhost") << "http://localhost:9/k9.tar.gz" << true;
        QTest::newRow("IPv6 loopback") << "http://[::1]:9/k9.tar.gz" << true;
        QTest::newRow("https still") << artefact << true;
        QTest::newRow("https in capitals") << "HTTPS://updates.example.org/k9.tar.gz" << true;
        // The switch lets plain http through for this machine only, not for other hosts.
        QTest::newRow("another host") << "http://updates.example.org/k9.tar.gz" << false;
        QTest::newRow("file url") << "file:///tmp/k9.tar.gz" << false;
    }

    void loopbackHttpOnlyWhenATestAllowsIt()
    {
        QFETCH(QString, dmgUrl);
        QFETCH(bool, taken);

        updater->setAllowsLoopbackHttpForTesting(true);
        registrar->script("POST", FakeRegistrar::macUpdatePath, {answer(offer("upgrade", "1.3", dmgUrl))});

        check();

        // The expected address goes through QUrl as well, because QUrl puts the scheme in lower
        // case: the row with HTTPS in capitals is asked for as https.
        QCOMPARE(downloads, taken ? QStringList{QUrl(dmgUrl).toString()} : QStringList());
        QCOMPARE(updater->state(), taken ? State::failed(offline) : State::idle());
    }

    void aSecondCheckWaitsAMinute_data()
    {
        QTest::addColumn<qint64>("laterMs");
        QTest::addColumn<bool>("sends");

        QTest::newRow("at once") << qint64(0) << false;
        QTest::newRow("59.999 s") << qint64(59999) << false;
        QTest::newRow("exactly 60 s") << qint64(60000) << true;
        QTest::newRow("an hour") << qint64(3600000) << true;
        // A negative gap is shorter than a minute, so a clock set back holds the check off until
        // it has passed the first check's time by 60 s.
        QTest::newRow("clock set back") << qint64(-1000) << false;
    }

    void aSecondCheckWaitsAMinute()
    {
        QFETCH(qint64, laterMs);
        QFETCH(bool, sends);

        // Whatever the first check found.
        registrar->script("POST", FakeRegistrar::macUpdatePath,
                          {FakeRegistrar::answer(503, {}), answer({{"action", "ok"}})});
        // Kept because `now` is moved below: a check that is held back must leave the last check
        // time at this value. The first answer is a 503, so a failed check starts the minute as
        // well.
        const MacUpdater::TimePoint first = now;
        check();
        QCOMPARE(updater->state(), State::idle());
        states.clear();

        now += std::chrono::milliseconds(laterMs);
        check();

        QCOMPARE(updateRequestCount(), sends ? 2 : 1);
        QCOMPARE(updater->state(), sends ? State::upToDate() : State::idle());
        QCOMPARE(updater->lastCheckAt(), std::optional(sends ? now : first));
        // The parentheses keep the comma inside the braces from being read as one between macro
        // arguments.
        QCOMPARE(states, sends ? (QStringList{"checking", "upToDate"}) : QStringList());
    }

    void aCheckWhileAnUpdateIsUnderWayOnlyMovesTheTime_data()
    {
        QTest::addColumn<State>("underWay");

        QTest::newRow("downloading") << State::downloading("1.3", 0);
        QTest::newRow("verifying") << State::verifying("1.3");
        QTest::newRow("ready to install") << State::readyToInstall("1.3");
        // A forced update counts as under way, in contrast to one that failed verification, which
        // a check may start again; a later test covers that.
        QTest::newRow("forced") << State::forced("2.0");
    }

    void aCheckWhileAnUpdateIsUnderWayOnlyMovesTheTime()
    {
        QFETCH(State, underWay);

        // Scripted although no request is expected: if one were sent, the state would turn to
        // upToDate and the comparison of states would show it as well as the count.
        registrar->script("POST", FakeRegistrar::macUpdatePath, {answer({{"action", "ok"}})});
        updater->setStateForTesting(underWay);
        states.clear();
        QSignalSpy inFlight(updater.get(), &MacUpdater::inFlightChanged);

        check();

        QCOMPARE(updateRequestCount(), 0);
        QCOMPARE(updater->state(), underWay);
        QCOMPARE(updater->lastCheckAt(), std::optional(now));
        QVERIFY(!updater->inFlight());
        // The flag goes up and down again even though nothing is sent, which makes two changes.
        QCOMPARE(inFlight.size(), 2);
        QVERIFY(states.isEmpty());

        // That check still holds the next one back for a minute.
        const MacUpdater::TimePoint held = now;
        // One second short of the minute. If this check were let through, it would move the last
        // check time again, as the first one did.
        now += 59s;
        check();
        QCOMPARE(updater->lastCheckAt(), std::optional(held));
    }

    void aCheckGoesAheadFromAnEndedCheck_data()
    {
        QTest::addColumn<State>("from");

        QTest::newRow("idle") << State::idle();
        QTest::newRow("up to date") << State::upToDate();
        QTest::newRow("failed") << State::failed("Server error (HTTP 404).");
        // The state alone does not block a check. It is the in-flight flag that does, and setting
        // the state by hand leaves that flag down.
        QTest::newRow("checking") << State::checking();
    }

    void aCheckGoesAheadFromAnEndedCheck()
    {
        QFETCH(State, from);

        updater->setStateForTesting(from);
        registrar->script("POST", FakeRegistrar::macUpdatePath, {answer(offer("upgrade", "1.3"))});

        check();

        QCOMPARE(updateRequestCount(), 1);
        QCOMPARE(downloads, QStringList{artefact});
        QCOMPARE(updater->state(), State::failed(offline));
    }

    void aRunningCheckHoldsOthersOff()
    {
        registrar->script("POST", FakeRegistrar::macUpdatePath, {answer({{"action", "ok"}})});

        // A QCoro task runs at once up to its first suspension, so the flag and the state are
        // already set here, before the event loop has turned.
        QCoro::Task<> first = updater->checkForUpdate();
        QVERIFY(updater->inFlight());
        QCOMPARE(updater->state(), State::checking());
        // Moves well past the minute, so that only the check still running can hold the second one
        // off. The last check time below stays at the start of the first check, an hour before
        // `now`.
        now += 1h;
        awaitTask(updater->checkForUpdate());
        awaitTask(std::move(first));

        QCOMPARE(updateRequestCount(), 1);
        QCOMPARE(updater->lastCheckAt(), std::optional(now - 1h));
        QCOMPARE(updater->state(), State::upToDate());
        QVERIFY(!updater->inFlight());
    }

    void aForcedUpdateThatFailedVerificationMayBeRetried_data()
    {
        QTest::addColumn<FakeHttpResponse>("response");
        QTest::addColumn<QStringList>("expectedStates");

        const QString failed = State::forcedAfterFailedVerification("2.0").rendering();
        const QString forced = State::forced("2.0").rendering();
        // A retry announces forced where an ordinary check announces checking, so the mandatory
        // update stays in view during the request. Without a usable answer it returns to the
        // failed verification, from which it can be tried again.
        QTest::newRow("no answer keeps the gate and the retry") << FakeRegistrar::answer(503, {})
                                                                << QStringList{forced, failed};
        QTest::newRow("an unusable offer keeps them")
            << answer(offer("force_upgrade", "2.0", "file:///tmp/x")) << QStringList{forced, failed};
        // forced appears once only: the retry has announced it already, and the same offer goes
        // straight on to the download.
        QTest::newRow("the same forced offer downloads again")
            << answer(offer("force_upgrade", "2.0"))
            << QStringList{forced, State::downloading("2.0", 0).rendering(), State::failed(offline).rendering()};
        QTest::newRow("the registrar no longer forces it") << answer({{"action", "ok"}})
                                                           << QStringList{forced, "upToDate"};
    }

    void aForcedUpdateThatFailedVerificationMayBeRetried()
    {
        QFETCH(FakeHttpResponse, response);
        QFETCH(QStringList, expectedStates);

        updater->setStateForTesting(State::forcedAfterFailedVerification("2.0"));
        states.clear();
        registrar->script("POST", FakeRegistrar::macUpdatePath, {response});

        check();

        QCOMPARE(updateRequestCount(), 1);
        QCOMPARE(states, expectedStates);

        // The minute between checks holds for retries too.
        updater->setStateForTesting(State::forcedAfterFailedVerification("2.0"));
        now += 30s;
        check();
        QCOMPARE(updateRequestCount(), 1);
    }

    // A mandatory update is pursued from its offer until the registrar no longer demands it: a
    // failed download and an unusable answer to the retry leave it standing (the gate and its
    // retry with it); being up to date, or an offer that is not forced, ends it.
    void aMandatoryUpdateIsPursuedUntilNoLongerDemanded_data()
    {
        QTest::addColumn<FakeHttpResponse>("laterAnswer");
        QTest::addColumn<QString>("mandatoryAfter");
        QTest::addColumn<QStringList>("statesAfter");
        const QString failedOffline = State::failed(offline).rendering();
        // The same 503 that leads an ordinary check to idle leads here back to the failure,
        // because a mandatory update is still outstanding.
        QTest::newRow("no answer") << FakeRegistrar::answer(503, {}) << "2.0" << QStringList{"checking", failedOffline};
        QTest::newRow("the same forced offer")
            << answer(offer("force_upgrade", "2.0")) << "2.0"
            << QStringList{"checking", State::forced("2.0").rendering(), State::downloading("2.0", 0).rendering(), failedOffline};
        QTest::newRow("up to date") << answer({{"action", "ok"}}) << "" << QStringList{"checking", "upToDate"};
        QTest::newRow("an offer no longer forced")
            << answer(offer("upgrade", "2.1")) << ""
            << QStringList{"checking", State::downloading("2.1", 0).rendering(), failedOffline};
    }

    void aMandatoryUpdateIsPursuedUntilNoLongerDemanded()
    {
        QFETCH(FakeHttpResponse, laterAnswer);
        QFETCH(QString, mandatoryAfter);
        QFETCH(QStringList, statesAfter);
        QSignalSpy mandatoryChanges(updater.get(), &MacUpdater::mandatoryVersionChanged);
        // Answers are used up in order: the first check gets the forced offer, the one 61 s later
        // gets the row's answer.
        registrar->script("POST", FakeRegistrar::macUpdatePath, {answer(offer("force_upgrade", "2.0")), laterAnswer});

        check();

        QCOMPARE(updater->state(), State::failed(offline));
        QCOMPARE(updater->mandatoryVersion(), std::optional(QStringLiteral("2.0")));
        QCOMPARE(mandatoryChanges.size(), 1);

        now += 61s;
        states.clear();
        check();

        QCOMPARE(states, statesAfter);
        QCOMPARE(updater->mandatoryVersion().value_or(QString()), mandatoryAfter);
        // The first offer made one change. Being offered 2.0 again changes nothing, so the count
        // stays at 1; dropping the demand makes it 2.
        QCOMPARE(mandatoryChanges.size(), mandatoryAfter.isEmpty() ? 2 : 1);
    }

    void theHourlyLoopChecksAfterEachHour()
    {
        registrar->script("POST", FakeRegistrar::macUpdatePath, {answer({{"action", "ok"}})});
        QSignalSpy started(updater.get(), &MacUpdater::hourlyLoopStartedChanged);

        // The second call must not start a second loop: there is one signal, and one sleep is
        // asked for.
        updater->startHourlyLoop();
        updater->startHourlyLoop();

        QVERIFY(updater->hourlyLoopStarted());
        QCOMPARE(started.size(), 1);
        QVERIFY(waitUntil([this] { return !sleeper.requested.isEmpty(); }));
        QCOMPARE(sleeper.requested, (QList<std::chrono::seconds>{3600s}));
        QCOMPARE(updateRequestCount(), 0);

        sleeper.gates.back().open();
        // The loop sleeps again only after its check has ended, so a second sleep means the
        // request count and the state can be compared right away.
        QVERIFY(waitUntil([this] { return sleeper.requested.size() == 2; }));
        QCOMPARE(updateRequestCount(), 1);
        QCOMPARE(updater->state(), State::upToDate());

        // Opening a gate does not move the clock. Without this step the second check would come 0
        // s after the first and send nothing.
        now += 3600s;
        sleeper.gates.back().open();
        QVERIFY(waitUntil([this] { return sleeper.requested.size() == 3; }));
        QCOMPARE(updateRequestCount(), 2);
        QCOMPARE(sleeper.requested, (QList<std::chrono::seconds>{3600s, 3600s, 3600s}));
    }

    void theHourlyLoopsChecksPassTheGuards()
    {
        registrar->script("POST", FakeRegistrar::macUpdatePath, {answer({{"action", "ok"}})});
        updater->startHourlyLoop();
        QVERIFY(waitUntil([this] { return sleeper.requested.size() == 1; }));
        check();
        QCOMPARE(updateRequestCount(), 1);

        // The loop wakes 30 s after another check: it sends nothing and sleeps again.
        now += 30s;
        sleeper.gates.back().open();
        QVERIFY(waitUntil([this] { return sleeper.requested.size() == 2; }));
        QCOMPARE(updateRequestCount(), 1);
    }

    void theHourlyLoopEndsWithTheUpdater()
    {
        registrar->script("POST", FakeRegistrar::macUpdatePath, {answer({{"action", "ok"}})});
        updater->startHourlyLoop();
        QVERIFY(waitUntil([this] { return sleeper.requested.size() == 1; }));

        // Dropped while the loop is asleep and before its gate opens, so the loop wakes to find no
        // updater: it neither checks nor goes to sleep again.
        updater.reset();
        sleeper.gates.back().open();
        settle();

        QCOMPARE(updateRequestCount(), 0);
        QCOMPARE(sleeper.requested.size(), 1);
    }

    void shouldShowPopup_data()
    {
        QTest::addColumn<QString>("staged");
        QTest::addColumn<bool>("dismissed");
        QTest::addColumn<QString>("shownBefore");
        QTest::addColumn<bool>("shows");

        QTest::newRow("ready, new") << "1.3" << false << "" << true;
        QTest::newRow("another version was shown") << "1.3" << false << "1.2.5" << true;
        QTest::newRow("ready, shown before") << "1.3" << false << "1.3" << false;
        QTest::newRow("ready, dismissed") << "1.3" << true << "" << false;
        // The offer taken is 1.3 in every row, so a bundle of 1.4 standing ready does not match it
        // and no popup shows.
        QTest::newRow("staged version is not the offer") << "1.4" << false << "" << false;
    }

    void shouldShowPopup()
    {
        QFETCH(QString, staged);
        QFETCH(bool, dismissed);
        QFETCH(QString, shownBefore);
        QFETCH(bool, shows);

        // Written before the load below, which is what brings the stored versions into this
        // updater.
        if (!shownBefore.isEmpty())
            UserDefaults::standard().setValue(MacUpdater::popupShownVersionsKey, QStringList{shownBefore});
        updater->loadPopupShownVersions();
        stageOffer("1.3");
        updater->setStateForTesting(State::readyToInstall(staged));
        if (dismissed)
            updater->dismissPopup();

        QCOMPARE(updater->shouldShowPopup(), shows);
    }

    void noPopupUnlessReady_data()
    {
        QTest::addColumn<State>("state");

        QTest::newRow("downloading") << State::downloading("1.3", 0);
        QTest::newRow("verifying") << State::verifying("1.3");
        QTest::newRow("forced") << State::forced("1.3");
        QTest::newRow("failed") << State::failed("x");
    }

    void noPopupUnlessReady()
    {
        QFETCH(State, state);

        stageOffer("1.3");
        updater->setStateForTesting(state);

        QVERIFY(!updater->shouldShowPopup());
    }

    void aForcedUpdateRaisesNoPopup()
    {
        registrar->script("POST", FakeRegistrar::macUpdatePath, {answer(offer("force_upgrade", "2.0"))});
        check();
        // Ready to install is the one state that can raise a popup, so here only the missing popup
        // version keeps it away.
        updater->setStateForTesting(State::readyToInstall("2.0"));

        QCOMPARE(updater->popupVersion(), std::nullopt);
        QVERIFY(!updater->shouldShowPopup());
    }

    void dismissingThePopup()
    {
        // Before any offer: only the flag.
        updater->dismissPopup();
        QVERIFY(updater->popupDismissedThisSession());
        QVERIFY(events().isEmpty());

        stageOffer("1.3");
        QSignalSpy dismissed(updater.get(), &MacUpdater::popupDismissedThisSessionChanged);
        updater->dismissPopup();
        QCOMPARE(events(), QStringList{"macos_update_popup_dismissed(to_version: 1.3)"});
        // The flag was already up from the first call, so there is no change to signal, yet the
        // dismissal is recorded now that there is an offer to name.
        QCOMPARE(dismissed.size(), 0);
    }

    void aShownPopupIsRememberedOnce()
    {
        QSignalSpy changed(updater.get(), &MacUpdater::popupShownVersionsChanged);

        updater->markPopupShown("1.3");
        QCOMPARE(events(), QStringList{"macos_update_popup_shown(to_version: 1.3)"});
        QCOMPARE(UserDefaults::standard().stringList(MacUpdater::popupShownVersionsKey).value_or(QStringList()),
                 QStringList{"1.3"});

        // A second time neither writes nor records.
        UserDefaults::standard().remove(MacUpdater::popupShownVersionsKey);
        // The stored list was removed just before, so a second write would show up as the key
        // being back.
        updater->markPopupShown("1.3");
        QCOMPARE(events().size(), 1);
        QVERIFY(!UserDefaults::standard().contains(MacUpdater::popupShownVersionsKey));
        QCOMPARE(changed.size(), 1);
    }

    void shownVersionsSurviveARestart_data()
    {
        QTest::addColumn<QStringList>("shown");

        QTest::newRow("none") << QStringList();
        QTest::newRow("one") << QStringList{"1.3"};
        QTest::newRow("several") << QStringList{"1.3", "1.4-beta+2", "2.0"};
    }

    void shownVersionsSurviveARestart()
    {
        QFETCH(QStringList, shown);

        for (const QString &version : shown)
            updater->markPopupShown(version);

        // A fresh read of the file, as the next process makes it.
        const UserDefaults reread(UserDefaults::standard().filePath());
        QCOMPARE(reread.stringList(MacUpdater::popupShownVersionsKey).value_or(QStringList()), shown);
        makeUpdater();
        updater->loadPopupShownVersions();
        QCOMPARE(updater->popupShownVersions(), QSet<QString>(shown.cbegin(), shown.cend()));
        // A set has no order, but the property is compared as a list. The rows above name their
        // versions in ascending order; a new row has to follow the order the property gives.
        QCOMPARE(updater->property("popupShownVersions").toStringList(), shown);
    }

    void anUpdaterGoneBeforeTheAnswerIsLeftAlone()
    {
        // The delay keeps the answer back long enough to drop the updater in between. A forced
        // offer would record several events if it were still acted on, so an empty list shows it
        // was not.
        registrar->script("POST", FakeRegistrar::macUpdatePath, {answer(offer("force_upgrade", "2.0")).delayedBy(200)});
        QCoro::Task<> pending = updater->checkForUpdate();
        // The request has to have arrived first, so that the updater goes away while waiting for
        // the answer and not before sending.
        QTRY_COMPARE(registrar->requests().size(), 1);

        updater.reset();

        awaitTask(std::move(pending));
        QVERIFY(analytics->events.isEmpty());
    }
};

// Runs on a QCoreApplication, so there is an event loop for the coroutines and timers but no need
// for a display. The moc include that follows is needed because the class with Q_OBJECT is defined
// in a source file.
QTEST_GUILESS_MAIN(TestMacUpdater)
#include "tst_macupdater.moc"
