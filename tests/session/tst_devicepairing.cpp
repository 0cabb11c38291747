/*
 * Tests device pairing from the raw message content up to the session state and the analytics
 * events. Parsing is checked on its own with plain JSON objects; other tests put the session into
 * a phase, deliver a command result or a pairing status through the control fixture, and compare
 * the whole resulting state. Outgoing commands are caught by a recording channel, so a start can
 * be checked without sending anything. The session and its analytics are set up before and torn
 * down after a test, so a test has to establish its own starting phase first.
 */
#include "ControlFixture.h"

#include "session/DevicePairing.h"
#include "session/DevicePairingPayload.h"

#include "TestHome.h"

#include <QSignalSpy>

namespace {

using Phase = DevicePairingState::Phase;
using Kind = DevicePairingPayload::Kind;

// Expected both as the state's message and as the recorded failure reason, so it has to match the
// text produced by the pairing code character for character, the long dash included.
const QString readyWait = QStringLiteral("Still setting up the secure channel — one moment.");
const QString missingCode = QStringLiteral("Pairing response was missing a code.");

// Fields left out become an absent optional, which does not compare equal to an empty string. A
// row that names only a phase therefore also demands that there is no pair id, code or message.
DevicePairingState state(Phase phase, std::optional<QString> pairId = {}, std::optional<QString> code = {},
                         std::optional<QString> message = {})
{
    return {phase, std::move(pairId), std::move(code), std::move(message)};
}

// The pair id has no default, so a row has to say outright whether one is expected; pass {} for
// none.
DevicePairingPayload payload(Kind kind, std::optional<QString> pairId, std::optional<QString> code = {},
                             std::optional<QString> stateWord = {}, std::optional<QString> error = {})
{
    return {kind, std::move(pairId), std::move(code), std::move(stateWord), std::move(error)};
}

QJsonObject status(const QJsonObject &fields)
{
    // Works on a copy because the caller's object is const. The message type is inserted last and
    // so replaces one already present in the fields.
    QJsonObject content = fields;
    content.insert("msgtype", "kestrel9.pair_status");
    return content;
}

// Counts whole strings rather than UTF-16 units, which QString's own fill constructor cannot do
// for a character made of several units.
QString repeated(const QString &character, int count)
{
    QString text;
    for (int index = 0; index < count; ++index)
        text += character;
    return text;
}

// Keeps the commands it is asked to send instead of sending them.
class CommandRecordingChannel : public ControlChannel
{
public:
    using ControlChannel::ControlChannel;
    QList<QJsonObject> commands;

    // Keeps the object whole, so a test comparing the list also notices an extra field or a second
    // command.
    void sendCommand(const QJsonObject &command) override { commands.append(command); }
};

} // namespace

// Adding another device: the start, the plug-in's answers as the control room delivers them, and
// the add-device analytics.
class TestDevicePairing : public QObject
{
    Q_OBJECT

    TestHome home;
    ControlFixture c;
    SessionFixture &f = c.f;

    // Gives one entry for each recorded failure event, in the order the events are returned. An
    // event without a reason yields an empty string instead of being skipped, so the length of the
    // list still counts the failures.
    QStringList failureReasons() const
    {
        QStringList reasons;
        for (const QVariantMap &properties : c.propertiesOf("add_device_flow_failed"))
            reasons.append(properties.value("reason").toString());
        return reasons;
    }

    // An attempt whose code is shown.
    void showCode(const QString &pairId = QStringLiteral("p1"), const QString &code = QStringLiteral("123456"))
    {
        // The phase has to be Starting first: a start result that arrives in another phase is
        // ignored and no code would be shown. With the defaults the answer then leads to CodeReady
        // with "p1" and "123456".
        f.session->setDevicePairingState(state(Phase::Starting));
        c.deliver(ControlFixture::result("device.pair_start", {{"code", code}, {"pair_id", pairId}}));
    }

private slots:
    // Qt Test runs this before each test function and again for each data row, so rows do not
    // inherit the phase or the events of the row before. If the check here fails, the test
    // function itself is not run.
    void init()
    {
        QVERIFY(c.setUp());
        c.directory->setRoomMembers(ControlFixture::controlRoom, {f.user, ControlFixture::plugin});
    }
    void cleanup() { c.tearDown(); }

    void parsing_data()
    {
        QTest::addColumn<QJsonObject>("content");
        // An absent value means the content is no pairing message at all. That differs from a
        // payload whose fields are absent, which was recognised but carried nothing usable.
        QTest::addColumn<std::optional<DevicePairingPayload>>("parsed");
        const auto none = std::optional<DevicePairingPayload>();
        // A function pointer keeps the parameter types, so the brace lists in the rows below still
        // convert to a QJsonObject.
        const auto result = &ControlFixture::result;
        // One visible character made of two code points, each a surrogate pair, so four UTF-16
        // units. Cutting by units or by code points would keep fewer than 64 flags in the
        // long-field row.
        const QString flag = QString::fromUtf8("🇫🇷");

        // The "ok" field leaves no trace in the payload; the code is taken although it says false.
        QTest::newRow("start result") << result("device.pair_start", {{"ok", false}, {"code", "123456"}, {"pair_id", "p1"}})
                                      << std::optional(payload(Kind::StartResult, "p1", "123456"));
        // A code that is not exactly six digits is dropped, but the message keeps its kind and
        // pair id. The session can then report a missing code instead of ignoring the answer.
        QTest::newRow("five digits") << result("device.pair_start", {{"code", "12345"}, {"pair_id", "p1"}})
                                     << std::optional(payload(Kind::StartResult, "p1"));
        QTest::newRow("seven digits") << result("device.pair_start", {{"code", "1234567"}, {"pair_id", "p1"}})
                                      << std::optional(payload(Kind::StartResult, "p1"));
        QTest::newRow("a letter") << result("device.pair_start", {{"code", "12a456"}, {"pair_id", "p1"}})
                                  << std::optional(payload(Kind::StartResult, "p1"));
        // A JSON number is not turned into text, even when its digits would make a valid code.
        QTest::newRow("code as a number") << result("device.pair_start", {{"code", 123456}, {"pair_id", "p1"}})
                                          << std::optional(payload(Kind::StartResult, "p1"));
        // In a regular expression "$" also matches before a final newline, so a pattern ending
        // that way would accept this code. The row holds the check to the whole string; the pair
        // id is simply not sent.
        QTest::newRow("trailing newline") << result("device.pair_start", {{"code", "123456\n"}})
                                          << std::optional(payload(Kind::StartResult, {}));
        // A cancel result keeps its error but not its state, so a state word in it cannot act as a
        // status.
        QTest::newRow("cancel result") << result("device.pair_cancel", {{"pair_id", "p1"}, {"error", "gone"}, {"state", "x"}})
                                       << std::optional(payload(Kind::CancelResult, "p1", {}, {}, "gone"));
        // A code inside a status is dropped: codes are taken from start results.
        QTest::newRow("status") << status({{"pair_id", "p1"}, {"state", "expired"}, {"code", "123456"}})
                                << std::optional(payload(Kind::Status, "p1", {}, "expired"));
        // An empty string, a number and a JSON null all end up as an absent field, so later code
        // has one case to handle instead of three.
        QTest::newRow("empty and mistyped fields") << status({{"pair_id", ""}, {"state", 3}, {"error", QJsonValue()}})
                                                   << std::optional(payload(Kind::Status, {}));
        // The limits are 64 characters for the pair id, 32 for the state and 255 for the error.
        // The inputs of 70, 40 and 300 each exceed theirs and are shortened, not rejected.
        QTest::newRow("long fields are cut by characters")
            << status({{"pair_id", repeated(flag, 70)}, {"state", repeated("s", 40)}, {"error", repeated("e", 300)}})
            << std::optional(payload(Kind::Status, repeated(flag, 64), {}, repeated("s", 32), repeated("e", 255)));
        // The command name decides, not the fields: a valid looking code in the answer to another
        // command is no pairing answer.
        QTest::newRow("another command") << result("session.new", {{"code", "123456"}}) << none;
        QTest::newRow("command not a string") << QJsonObject{{"msgtype", "kestrel9.command_result"}, {"command", 1}}
                                              << none;
        QTest::newRow("another message type") << QJsonObject{{"msgtype", "m.text"}, {"body", "123456"}} << none;
        QTest::newRow("no message type") << QJsonObject{{"state", "completed"}} << none;
    }

    void parsing()
    {
        QFETCH(QJsonObject, content);
        QFETCH(std::optional<DevicePairingPayload>, parsed);
        QCOMPARE(DevicePairingPayload::parse(content), parsed);
    }

    // The first two rows each take away one precondition. The last grants both and still expects
    // the refusal, because the test never connects an engine.
    void aStartBeforeTheWorkspaceIsReadyFails_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("controlRoom");
        QTest::newRow("workspace not ready") << false << true;
        QTest::newRow("no control room") << true << false;
        QTest::newRow("no engine") << true << true;
    }

    void aStartBeforeTheWorkspaceIsReadyFails()
    {
        QFETCH(bool, ready);
        QFETCH(bool, controlRoom);
        f.session->setIsWorkspaceReady(ready);
        if (controlRoom)
            f.session->setControlRoomId(ControlFixture::controlRoom);
        const auto recording = f.newChannel<CommandRecordingChannel>();
        CommandRecordingChannel &channel = *recording;

        // The refusal happens within the call, so the checks below need no event loop or waiting.
        channel.pairing().startDevicePairing();
        QVERIFY(f.log->contains("🔗 device.pair_start ignored — workspace not keyed yet"));
        QCOMPARE(channel.pairing().state(), state(Phase::Failed, {}, {}, readyWait));
        QVERIFY(channel.commands.isEmpty());
        // A refused start records a failure but no start, so in the analytics failures are not
        // always preceded by a start event.
        QVERIFY(c.propertiesOf("add_device_flow_started").isEmpty());
        QCOMPARE(failureReasons(), QStringList{readyWait});
    }

    void aStartAsksThePluginForACode()
    {
        // Supplies what the refused starts above lack; without it this start would end in Failed
        // and send nothing.
        QVERIFY(c.connectWithControlRoom());
        const auto recording = f.newChannel<CommandRecordingChannel>();
        CommandRecordingChannel &channel = *recording;
        // A start begins afresh from any phase.
        channel.pairing().setState(state(Phase::CodeReady, "p0", "111111"));

        channel.pairing().startDevicePairing();
        QCOMPARE(channel.commands, QList<QJsonObject>({QJsonObject{{"command", "device.pair_start"}}}));
        // Comparing with a bare Starting state shows that the old pair id "p0" and code "111111"
        // are gone. Were they kept, a late status for the old attempt could match the new one.
        QCOMPARE(channel.pairing().state(), state(Phase::Starting));
        QCOMPARE(c.propertiesOf("add_device_flow_started").size(), 1);
        QVERIFY(failureReasons().isEmpty());
    }

    // The rows fix the order of the decisions: an error text comes first, and only without one do
    // a valid code and a pair id together lead to CodeReady. If either is missing, the attempt
    // fails with the missing code text.
    void startResults_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<DevicePairingState>("after");
        QTest::newRow("code ready") << QJsonObject{{"code", "123456"}, {"pair_id", "p1"}}
                                    << state(Phase::CodeReady, "p1", "123456");
        QTest::newRow("ok false is not read") << QJsonObject{{"ok", false}, {"code", "123456"}, {"pair_id", "p1"}}
                                              << state(Phase::CodeReady, "p1", "123456");
        QTest::newRow("five digits") << QJsonObject{{"code", "12345"}, {"pair_id", "p1"}}
                                     << state(Phase::Failed, "p1", {}, missingCode);
        QTest::newRow("a letter") << QJsonObject{{"code", "12a456"}, {"pair_id", "p1"}}
                                  << state(Phase::Failed, "p1", {}, missingCode);
        // The code is valid here, but without a pair id no later status could be matched to the
        // attempt, so it fails just as if the code were missing.
        QTest::newRow("no pair id") << QJsonObject{{"ok", true}, {"code", "123456"}} << state(Phase::Failed, {}, {}, missingCode);
        // The plug-in's own text becomes the message, and the code is left out of the state
        // although it was valid.
        QTest::newRow("an error wins") << QJsonObject{{"ok", true}, {"code", "123456"}, {"pair_id", "p1"}, {"error", "Busy"}}
                                       << state(Phase::Failed, "p1", {}, "Busy");
    }

    void startResults()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(DevicePairingState, after);
        f.session->setDevicePairingState(state(Phase::Starting));

        c.deliver(ControlFixture::result("device.pair_start", fields));
        QCOMPARE(f.session->devicePairingState(), after);
        // For a failed start the recorded reason is the message itself. The message is
        // dereferenced only in Failed rows, so a new row with that phase has to carry one.
        QCOMPARE(failureReasons(), after.phase == Phase::Failed ? QStringList{*after.message} : QStringList());
        // A pairing answer is never a command result.
        QVERIFY(!f.session->lastCommandError());
    }

    // The rows cover phases in which no start is awaited, before, during and after an attempt.
    void aStartResultCountsOnlyWhileAStartIsAwaited_data()
    {
        QTest::addColumn<DevicePairingState>("before");
        QTest::newRow("idle") << DevicePairingState();
        QTest::newRow("code shown") << state(Phase::CodeReady, "p1", "123456");
        // An answer that comes in after the request was given up must not bring the attempt back
        // to life.
        QTest::newRow("failed to send") << state(Phase::Failed, {}, {}, "Couldn't ask your plugin for a pairing code. Please try again.");
        QTest::newRow("completed") << state(Phase::Completed, "p1", {}, "Device paired.");
    }

    void aStartResultCountsOnlyWhileAStartIsAwaited()
    {
        QFETCH(DevicePairingState, before);
        f.session->setDevicePairingState(before);
        // Created after the starting state is set, so it counts only what the delivery causes. It
        // would also catch a change that was undone again, which comparing the states alone would
        // miss.
        QSignalSpy changes(f.session.get(), &MatrixSession::devicePairingStateChanged);

        // A replayed or stale answer: its code must never be shown.
        c.deliver(ControlFixture::result("device.pair_start", {{"code", "999999"}, {"pair_id", "old"}}));
        QCOMPARE(f.session->devicePairingState(), before);
        QCOMPARE(changes.size(), 0);
    }

    // Of the completions only the number is compared; the names are there for the reader. In each
    // row that ends the attempt, the state keeps the pair id and drops the code.
    void statuses_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<DevicePairingState>("after");
        QTest::addColumn<QStringList>("completions");
        QTest::addColumn<QStringList>("reasons");
        const QStringList none;
        QTest::newRow("completed") << QJsonObject{{"state", "completed"}} << state(Phase::Completed, "p1", {}, "Device paired.")
                                   << QStringList{"add_device_flow_completed"} << none;
        // Expiry and cancellation are recorded as failures too, with the short state word as
        // reason while the user sees a sentence. For an error the reason is the message shown.
        QTest::newRow("expired") << QJsonObject{{"state", "expired"}} << state(Phase::Expired, "p1", {}, "Pairing code expired.")
                                 << none << QStringList{"expired"};
        QTest::newRow("cancelled") << QJsonObject{{"state", "cancelled"}} << state(Phase::Cancelled, "p1", {}, "Pairing cancelled.")
                                   << none << QStringList{"cancelled"};
        QTest::newRow("error with text") << QJsonObject{{"state", "error"}, {"error", "Device refused"}}
                                         << state(Phase::Failed, "p1", {}, "Device refused") << none
                                         << QStringList{"Device refused"};
        QTest::newRow("error") << QJsonObject{{"state", "error"}} << state(Phase::Failed, "p1", {}, "Pairing failed.") << none
                               << QStringList{"Pairing failed."};
        // The error is cut to 255 characters before it is used, so the state and the analytics
        // carry the same shortened text.
        QTest::newRow("an error of 300 characters") << QJsonObject{{"state", "error"}, {"error", QString(300, 'e')}}
                                                    << state(Phase::Failed, "p1", {}, QString(255, 'e')) << none
                                                    << QStringList{QString(255, 'e')};
        // An unknown state word leaves the attempt and its code untouched, so an interim status
        // does not take the code off the screen.
        QTest::newRow("another state") << QJsonObject{{"state", "waiting"}} << state(Phase::CodeReady, "p1", "123456") << none
                                       << none;
        QTest::newRow("no state") << QJsonObject{} << state(Phase::CodeReady, "p1", "123456") << none << none;
    }

    void statuses()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(DevicePairingState, after);
        QFETCH(QStringList, completions);
        QFETCH(QStringList, reasons);
        showCode();
        // Added here so that the rows list only what differs; without the id of the shown attempt
        // each status would be ignored.
        fields.insert("pair_id", "p1");

        c.deliver(status(fields));
        QCOMPARE(f.session->devicePairingState(), after);
        QCOMPARE(c.propertiesOf("add_device_flow_completed").size(), completions.size());
        QCOMPARE(failureReasons(), reasons);
    }

    // A status needs the id of the attempt in the session. When idle or starting the session holds
    // no id yet, so even "p1" matches nothing, and a status without an id is not applied to
    // whatever is open.
    void aStatusCountsOnlyForTheCurrentAttempt_data()
    {
        QTest::addColumn<std::optional<QString>>("pairId");
        QTest::addColumn<DevicePairingState>("before");
        QTest::newRow("another attempt") << std::optional<QString>("p0") << state(Phase::CodeReady, "p1", "123456");
        QTest::newRow("no pair id") << std::optional<QString>() << state(Phase::CodeReady, "p1", "123456");
        QTest::newRow("while idle") << std::optional<QString>("p1") << DevicePairingState();
        QTest::newRow("while starting") << std::optional<QString>("p1") << state(Phase::Starting);
    }

    void aStatusCountsOnlyForTheCurrentAttempt()
    {
        QFETCH(std::optional<QString>, pairId);
        QFETCH(DevicePairingState, before);
        f.session->setDevicePairingState(before);
        QJsonObject fields{{"state", "completed"}};
        // The field is left out rather than sent empty, so the row tests a missing id.
        if (pairId)
            fields.insert("pair_id", *pairId);

        c.deliver(status(fields));
        // Sends the same fields as a cancel result too, as both kinds of message must pass the
        // same check of the pair id.
        c.deliver(ControlFixture::result("device.pair_cancel", fields));
        QCOMPARE(f.session->devicePairingState(), before);
        QVERIFY(c.propertiesOf("add_device_flow_completed").isEmpty());
    }

    // An event is recorded when the phase changes to an end, not for each message. Expired twice
    // gives one reason; the step from Expired to Failed gives a second, and the next error none.
    // It also shows that an attempt that has ended still takes statuses for its own pair id.
    void eachEndIsRecordedOnce()
    {
        showCode();
        c.deliver(status({{"pair_id", "p1"}, {"state", "expired"}}));
        c.deliver(status({{"pair_id", "p1"}, {"state", "expired"}}));
        QCOMPARE(failureReasons(), QStringList{"expired"});

        // Failed after failed, with another text: still the same end.
        c.deliver(status({{"pair_id", "p1"}, {"state", "error"}, {"error", "first"}}));
        c.deliver(status({{"pair_id", "p1"}, {"state", "error"}, {"error", "second"}}));
        // The shown message follows the latest error although the analytics keep the first.
        QCOMPARE(f.session->devicePairingState().message, std::optional<QString>("second"));
        QCOMPARE(failureReasons(), (QStringList{"expired", "first"}));
    }

    // Going from a shown code straight back to idle is neither a success nor a failure, so neither
    // event may appear.
    void closingTheSheetRecordsNothing()
    {
        showCode();
        f.session->setDevicePairingState(DevicePairingState());
        QCOMPARE(f.session->devicePairingState(), DevicePairingState());
        QVERIFY(f.analytics->named("add_device_flow_failed").isEmpty());
        QVERIFY(f.analytics->named("add_device_flow_completed").isEmpty());
    }

    void cancelResults_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<DevicePairingState>("after");
        // Without an error the attempt ends and the code disappears, with the same message as a
        // cancelled status.
        QTest::newRow("cancelled") << QJsonObject{{"pair_id", "p1"}, {"ok", true}}
                                   << state(Phase::Cancelled, "p1", {}, "Pairing cancelled.");
        // The code stays: the attempt is still open on the plug-in's side.
        QTest::newRow("refused") << QJsonObject{{"pair_id", "p1"}, {"error", "Too late"}}
                                 << state(Phase::Failed, "p1", "123456", "Too late");
    }

    void cancelResults()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(DevicePairingState, after);
        showCode();

        c.deliver(ControlFixture::result("device.pair_cancel", fields));
        QCOMPARE(f.session->devicePairingState(), after);
    }

    // Failures of other commands, or of one whose name is not known, must leave a waiting start
    // alone; otherwise a failed rename would end the pairing.
    void aFailedCommandOnlyConcernsPairingStarts_data()
    {
        QTest::addColumn<std::optional<QString>>("command");
        QTest::addColumn<bool>("fails");
        QTest::newRow("pair start") << std::optional<QString>("device.pair_start") << true;
        QTest::newRow("rename") << std::optional<QString>("session.rename") << false;
        QTest::newRow("none") << std::optional<QString>() << false;
    }

    void aFailedCommandOnlyConcernsPairingStarts()
    {
        QFETCH(std::optional<QString>, command);
        QFETCH(bool, fails);
        f.session->setDevicePairingState(state(Phase::Starting));

        f.session->control().pairing().markPairingCommandFailed(command);
        // The failed state has no pair id, since the plug-in never answered with one. The other
        // rows must stay in Starting.
        QCOMPARE(f.session->devicePairingState(),
                 fails ? state(Phase::Failed, {}, {}, "Couldn't ask your plugin for a pairing code. Please try again.")
                       : state(Phase::Starting));
    }

    // Begins with a code on screen, so the test proves that the pair id and the code do not
    // survive a reset.
    void aResetReturnsToIdle()
    {
        showCode();
        f.session->resetSessionState();
        QCOMPARE(f.session->devicePairingState(), DevicePairingState());
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include below is required because
// the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestDevicePairing)
#include "tst_devicepairing.moc"
