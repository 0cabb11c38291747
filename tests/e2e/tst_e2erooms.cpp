// The application's own room path against the local stack (tests/e2e/stack.sh): the session with
// its timeline intake, processed-event journal, outbox, room snapshot and saved positions, under
// the chat's view model and the room view models on the on-device store, in a driver process of
// its own (k9_e2e_driver --serve) that a test kills and starts again. A stack of its own, so the
// driver is the person's first device and meets the plug-in's rooms as invitations.
// The tests run in order; each builds on the one before.

#include "DriverProcess.h"
#include "StackTestCase.h"

#include "AwaitTask.h"
#include "WaitUntil.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Waits for something to cross the homeserver and the peer: generous, never expected to run out.
constexpr int crossingTimeoutMs = 60'000;

const QString agent = QStringLiteral("agent");
const QString user = QStringLiteral("user");

// The entries (rows or records) of `report` under `key` with this sender and text.
int countOf(const QJsonObject &report, const QString &key, const QString &sender, const QString &text)
{
    int count = 0;
    for (const QJsonValue &value : report.value(key).toArray()) {
        const QJsonObject entry = value.toObject();
        count += entry.value(QStringLiteral("sender")).toString() == sender
            && entry.value(QStringLiteral("text")).toString() == text;
    }
    return count;
}

QJsonObject entryWith(const QJsonObject &report, const QString &key, const QString &text)
{
    for (const QJsonValue &value : report.value(key).toArray()) {
        if (value.toObject().value(QStringLiteral("text")).toString() == text)
            return value.toObject();
    }
    return {};
}

// The text is shown, and stored, as exactly one message of `sender`.
bool shownOnce(const QJsonObject &report, const QString &sender, const QString &text)
{
    return countOf(report, QStringLiteral("rows"), sender, text) == 1
        && countOf(report, QStringLiteral("records"), sender, text) == 1;
}

// "<sender> <status> <text>" of each entry under `key`, one a line: short enough for a failure message.
QString entriesOf(const QJsonObject &report, const QString &key)
{
    QStringList lines;
    for (const QJsonValue &value : report.value(key).toArray()) {
        const QJsonObject entry = value.toObject();
        lines.append(QStringList{entry.value(QStringLiteral("sender")).toString(),
                                 entry.value(QStringLiteral("status")).toString(),
                                 entry.value(QStringLiteral("text")).toString()}
                         .join(u' '));
    }
    return key + u':' + u'\n' + lines.join(u'\n');
}

bool isEvent(const QJsonObject &event, const QString &name)
{
    return event.value(QStringLiteral("event")).toString() == name;
}

} // namespace

class TestE2eRooms : public StackTestCase
{
    Q_OBJECT

public:
    using StackTestCase::StackTestCase;

private slots:
    void initTestCase()
    {
        if (!startStack())
            return;
        m_room = m_state.sessionRoomIds.first();
        m_driver = std::make_unique<DriverProcess>(QStringLiteral(K9_E2E_DRIVER_BINARY),
                                                   m_home.path() + QStringLiteral("/driver"),
                                                   m_home.path() + QStringLiteral("/driver.log"));
        QVERIFY(m_driver->start());
    }

    void cleanupTestCase()
    {
        m_driver.reset();
        stopStack();
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            dumpDriverLog();
    }

    void theFirstDeviceJoinsTheControlRoomByInviteAndBecomesReady()
    {
        m_driver->command({{QStringLiteral("op"), QStringLiteral("pair")}, {QStringLiteral("code"), m_state.code}});
        const auto paired = m_driver->waitForEvent(
            [](const QJsonObject &event) { return isEvent(event, "paired") || isEvent(event, "error"); },
            crossingTimeoutMs);
        QVERIFY(paired);
        QVERIFY2(isEvent(*paired, "paired"), qPrintable(paired->value(QStringLiteral("message")).toString()));

        // The plug-in's rooms were invitations only: the session joins them itself, finds the
        // control room and its setup goes on to ready.
        QVERIFY(m_driver->waitForEvent(
            [](const QJsonObject &event) {
                return isEvent(event, "setup_phase") && event.value(QStringLiteral("phase")) == QLatin1String("Ready");
            },
            crossingTimeoutMs));
        const QJsonObject report = m_driver->report({}, crossingTimeoutMs);
        QCOMPARE(report.value(QStringLiteral("control_room_id")).toString(), m_state.controlRoomId);
        QCOMPARE(report.value(QStringLiteral("user_id")).toString(), m_state.person);
        const QJsonArray rooms = report.value(QStringLiteral("rooms")).toArray();
        QVERIFY2(rooms.contains(m_room), qPrintable(QJsonDocument(rooms).toJson()));
        QVERIFY(!rooms.contains(m_state.controlRoomId));
        m_deviceId = report.value(QStringLiteral("device_id")).toString();
        QVERIFY(!m_deviceId.isEmpty());
    }

    void helloThroughTheOutboxIsAnsweredAndShownOnce()
    {
        send(QStringLiteral("hello"));
        const QJsonObject report = m_driver->reportUntil(
            m_room,
            [](const QJsonObject &report) {
                return shownOnce(report, agent, QStringLiteral("echo: hello"))
                    && entryWith(report, QStringLiteral("records"), QStringLiteral("hello"))
                           .value(QStringLiteral("status"))
                           .toString()
                        != QLatin1String("sending");
            },
            crossingTimeoutMs);
        QVERIFY2(shownOnce(report, agent, QStringLiteral("echo: hello")), qPrintable(QJsonDocument(report).toJson()));
        QVERIFY(shownOnce(report, user, QStringLiteral("hello")));
        QCOMPARE(report.value(QStringLiteral("outbox")).toInt(), 0);

        // The peer decrypted the very event the outbox sent.
        const QString eventId
            = entryWith(report, QStringLiteral("rows"), QStringLiteral("hello")).value(QStringLiteral("event_id")).toString();
        QVERIFY(eventId.startsWith('$'));
        const QJsonObject peer = awaitTask(m_stack.peerState());
        bool peerDecrypted = false;
        for (const QJsonValue &value : peer.value(QStringLiteral("received")).toArray()) {
            const QJsonObject received = value.toObject();
            peerDecrypted |= received.value(QStringLiteral("event_id")).toString() == eventId
                && received.value(QStringLiteral("encrypted")).toBool()
                && received.value(QStringLiteral("content")).toObject().value(QStringLiteral("body"))
                    == QLatin1String("hello");
        }
        QVERIFY(peerDecrypted);
    }

    void aReplyWhoseFrameIsCutOffShowsOnceAfterTheReconnect()
    {
        // The gateway sends the frame holding the plug-in's next event, then cuts the socket
        // before that frame's acknowledgement can count.
        const QJsonObject armed = awaitTask(m_stack.gatewayControl(
            QStringLiteral("drop_after_event"),
            {{QStringLiteral("device_id"), m_deviceId}, {QStringLiteral("sender"), m_state.plugin}}));
        QCOMPARE(armed.value(QStringLiteral("armed")).toArray().size(), 1);
        const QJsonValue cutConnection = connectionStatus().value(QStringLiteral("id"));
        const qsizetype eventsBefore = m_driver->events().size();

        send(QStringLiteral("across the cut"));
        QVERIFY(waitUntil(
            [&] {
                return m_driver->connectionStates(eventsBefore)
                    == QStringList{QStringLiteral("reconnecting"), QStringLiteral("connected")};
            },
            crossingTimeoutMs));
        // The new socket resumes from a saved position, not from scratch.
        const QJsonObject latest = syncStarted();
        QVERIFY(latest.value(QStringLiteral("id")) != cutConnection);
        const QJsonArray starts = latest.value(QStringLiteral("sync_starts")).toArray();
        QCOMPARE(starts.size(), 1);
        QVERIFY(starts.first().toObject().value(QStringLiteral("pos")).isString());

        // A later exchange comes after anything the gateway would deliver again.
        send(QStringLiteral("after the cut"));
        const QJsonObject report = m_driver->reportUntil(
            m_room, [](const QJsonObject &report) { return countOf(report, "rows", agent, "echo: after the cut") > 0; },
            crossingTimeoutMs);
        QVERIFY2(shownOnce(report, agent, QStringLiteral("echo: across the cut")),
                 qPrintable(QJsonDocument(report).toJson()));
        QVERIFY(shownOnce(report, agent, QStringLiteral("echo: after the cut")));
        QVERIFY(shownOnce(report, user, QStringLiteral("across the cut")));
        QVERIFY(shownOnce(report, user, QStringLiteral("after the cut")));
    }

    void aKilledDriverResumesFromItsSavedPositionAndShowsNothingTwice()
    {
        // Killed once it has saved and acknowledged everything it was sent.
        const QJsonObject before = reportOnceAllAcknowledged([](const QJsonObject &) { return true; });
        const QString savedPos = before.value(QStringLiteral("saved_pos")).toString();
        QVERIFY(!savedPos.isEmpty());
        const QJsonArray rowsBefore = before.value(QStringLiteral("rows")).toArray();
        const QJsonValue killedConnection = connectionStatus().value(QStringLiteral("id"));
        m_driver->kill();
        QVERIFY(waitUntil([&] { return !connectionStatus().value(QStringLiteral("open")).toBool(); },
                          crossingTimeoutMs));

        // The plug-in speaks while the driver is gone.
        QUrl sendText = m_state.peer;
        sendText.setPath(QStringLiteral("/send_text"));
        const QJsonObject sent = awaitTask(m_stack.call(
            "POST", sendText,
            QJsonObject{{QStringLiteral("room_id"), m_room}, {QStringLiteral("body"), QStringLiteral("while away")}}));
        QVERIFY(sent.value(QStringLiteral("event_id")).toString().startsWith('$'));

        QVERIFY(m_driver->start());
        m_driver->command({{QStringLiteral("op"), QStringLiteral("resume")}});
        QVERIFY(waitUntil([&] { return m_driver->connectionStates().contains(QStringLiteral("connected")); },
                          crossingTimeoutMs));
        const QJsonObject resumed = syncStarted();
        QVERIFY(resumed.value(QStringLiteral("id")) != killedConnection);
        const QJsonArray starts = resumed.value(QStringLiteral("sync_starts")).toArray();
        QCOMPARE(starts.size(), 1);
        QCOMPARE(starts.first().toObject().value(QStringLiteral("pos")).toString(), savedPos);

        send(QStringLiteral("back again"));
        const QJsonObject after = m_driver->reportUntil(
            m_room,
            [](const QJsonObject &report) {
                return countOf(report, "rows", agent, "echo: back again") > 0
                    && countOf(report, "rows", agent, "while away") > 0;
            },
            crossingTimeoutMs);
        QVERIFY2(shownOnce(after, agent, QStringLiteral("while away")), qPrintable(QJsonDocument(after).toJson()));
        QVERIFY(shownOnce(after, agent, QStringLiteral("echo: back again")));
        QVERIFY(shownOnce(after, user, QStringLiteral("back again")));
        // Everything shown before the kill is there once, from the store, nothing delivered again.
        for (const QJsonValue &value : rowsBefore) {
            const QJsonObject row = value.toObject();
            QVERIFY2(shownOnce(after, row.value(QStringLiteral("sender")).toString(),
                               row.value(QStringLiteral("text")).toString()),
                     qPrintable(row.value(QStringLiteral("text")).toString()));
        }
        QCOMPARE(after.value(QStringLiteral("rows")).toArray().size(), rowsBefore.size() + 3);
        QCOMPARE(after.value(QStringLiteral("records")).toArray().size(), rowsBefore.size() + 3);
        QVERIFY(m_driver->waitForEvent(
            [](const QJsonObject &event) {
                return isEvent(event, "setup_phase") && event.value(QStringLiteral("phase")) == QLatin1String("Ready");
            },
            crossingTimeoutMs));
    }

    void aSyncStartingOverAfterTheRestartShowsNothingTwice()
    {
        const QJsonObject before = m_driver->report(m_room, crossingTimeoutMs);
        const QJsonArray rowsBefore = before.value(QStringLiteral("rows")).toArray();
        QVERIFY(!rowsBefore.isEmpty());
        const int acksBefore = int(connectionStatus().value(QStringLiteral("acks")).toArray().size());

        // The gateway forgets the room position: the next frame carries the rooms' recent
        // timelines again, every event of them already handled by the process before the kill.
        const QJsonObject reset = awaitTask(m_stack.gatewayControl(
            QStringLiteral("sync_reset"),
            {{QStringLiteral("device_id"), m_deviceId}, {QStringLiteral("cursors"), QJsonArray{QStringLiteral("pos")}}}));
        QCOMPARE(reset.value(QStringLiteral("reset")).toArray().size(), 1);
        QVERIFY(waitUntil(
            [&] { return connectionStatus().value(QStringLiteral("acks")).toArray().size() > acksBefore; },
            crossingTimeoutMs));

        send(QStringLiteral("after the reset"));
        const QJsonObject after = m_driver->reportUntil(
            m_room, [](const QJsonObject &report) { return countOf(report, "rows", agent, "echo: after the reset") > 0; },
            crossingTimeoutMs);
        for (const QJsonValue &value : rowsBefore) {
            const QJsonObject row = value.toObject();
            QVERIFY2(shownOnce(after, row.value(QStringLiteral("sender")).toString(),
                               row.value(QStringLiteral("text")).toString()),
                     qPrintable(QJsonDocument(after).toJson()));
        }
        QVERIFY(shownOnce(after, agent, QStringLiteral("echo: after the reset")));
        QCOMPARE(after.value(QStringLiteral("records")).toArray().size(), rowsBefore.size() + 2);
    }

    void aReplyStreamedAcrossAKillFinishesInItsRowOnce()
    {
        const QString partOne = QStringLiteral("Stream part one");
        const QString partTwo = partOne + QStringLiteral(", part two");
        const QString partThree = partTwo + QStringLiteral(", part three");
        const QString whole = partThree + QStringLiteral(", and the complete ending.");

        // The plug-in streams; a tool call of the agent saves the room with the growing reply.
        const QString streamId = streamStep(partOne);
        QVERIFY(streamId.startsWith('$'));
        streamStep(partTwo, streamId);
        QUrl sendTool = m_state.peer;
        sendTool.setPath(QStringLiteral("/send_tool"));
        awaitTask(m_stack.call("POST", sendTool,
                               QJsonObject{{QStringLiteral("room_id"), m_room},
                                           {QStringLiteral("tool_id"), QStringLiteral("t-stream")},
                                           {QStringLiteral("name"), QStringLiteral("read_file")}}));
        const QJsonObject saved = reportOnceAllAcknowledged([&](const QJsonObject &report) {
            const QJsonObject record = entryWith(report, QStringLiteral("records"), partTwo);
            return record.value(QStringLiteral("status")) == QLatin1String("sending")
                && record.value(QStringLiteral("msg_id")) == streamId;
        });
        QVERIFY2(countOf(saved, "records", agent, partTwo) == 1,
                 qPrintable(entriesOf(saved, QStringLiteral("records"))));
        const qsizetype recordsBefore = saved.value(QStringLiteral("records")).toArray().size();

        // The room path dies mid-stream and starts again; the plug-in finishes its reply.
        m_driver->kill();
        QVERIFY(waitUntil([&] { return !connectionStatus().value(QStringLiteral("open")).toBool(); },
                          crossingTimeoutMs));
        QVERIFY(m_driver->start());
        m_driver->command({{QStringLiteral("op"), QStringLiteral("resume")}});
        QVERIFY(waitUntil([&] { return m_driver->connectionStates().contains(QStringLiteral("connected")); },
                          crossingTimeoutMs));
        streamStep(partThree, streamId);
        streamStep(whole, streamId, true);

        const QJsonObject after = m_driver->reportUntil(
            m_room,
            [&](const QJsonObject &report) {
                return entryWith(report, QStringLiteral("records"), whole).value(QStringLiteral("status"))
                    == QLatin1String("sent");
            },
            crossingTimeoutMs);
        QVERIFY2(shownOnce(after, agent, whole), qPrintable(entriesOf(after, QStringLiteral("rows")) + u'\n'
                                                            + entriesOf(after, QStringLiteral("records"))));
        for (const QString &key : {QStringLiteral("rows"), QStringLiteral("records")}) {
            const QJsonObject reply = entryWith(after, key, whole);
            QCOMPARE(reply.value(QStringLiteral("status")).toString(), QStringLiteral("sent"));
            QCOMPARE(reply.value(QStringLiteral("msg_id")).toString(), streamId);
            for (const QString &part : {partOne, partTwo, partThree})
                QCOMPARE(countOf(after, key, agent, part), 0);
        }
        QCOMPARE(after.value(QStringLiteral("records")).toArray().size(), recordsBefore);
    }

private:
    // One step of a reply the plug-in streams (see the peer's /stream): the first text without
    // `streamId`, else an edit of it; the event's id.
    QString streamStep(const QString &body, const QString &streamId = QString(), bool final = false)
    {
        QUrl stream = m_state.peer;
        stream.setPath(QStringLiteral("/stream"));
        QJsonObject step{{QStringLiteral("room_id"), m_room}, {QStringLiteral("body"), body},
                         {QStringLiteral("final"), final}};
        if (!streamId.isEmpty())
            step.insert(QStringLiteral("stream_id"), streamId);
        return awaitTask(m_stack.call("POST", stream, step)).value(QStringLiteral("event_id")).toString();
    }

    // A report of the session room once `holds` is true of it and the driver has saved and
    // acknowledged every frame the gateway sent it.
    QJsonObject reportOnceAllAcknowledged(const std::function<bool(const QJsonObject &)> &holds)
    {
        return m_driver->reportUntil(
            m_room,
            [&](const QJsonObject &report) {
                if (!holds(report))
                    return false;
                const QJsonObject connection = connectionStatus();
                const QJsonArray acks = connection.value(QStringLiteral("acks")).toArray();
                return !acks.isEmpty() && connection.value(QStringLiteral("frames_sent")).toInt() == acks.size()
                    && acks.last().toObject().value(QStringLiteral("pos")) == report.value(QStringLiteral("saved_pos"));
            },
            crossingTimeoutMs);
    }

    // Sends `text` into the session room through the room's view model.
    void send(const QString &text)
    {
        m_driver->command(
            {{QStringLiteral("op"), QStringLiteral("send")}, {QStringLiteral("room"), m_room}, {QStringLiteral("text"), text}});
    }

    // The gateway's record of the driver's latest connection.
    QJsonObject connectionStatus()
    {
        const QJsonObject status = awaitTask(m_stack.gatewayControl(QStringLiteral("status"), {}));
        QJsonObject found;
        for (const QJsonValue &connection : status.value(QStringLiteral("connections")).toArray()) {
            if (connection.toObject().value(QStringLiteral("device_id")).toString() == m_deviceId)
                found = connection.toObject();
        }
        return found;
    }

    // The driver's latest connection once its "sync_start" has reached the gateway (the session
    // reports connected just before it sends it).
    QJsonObject syncStarted()
    {
        QJsonObject latest;
        waitUntil(
            [&] {
                latest = connectionStatus();
                return !latest.value(QStringLiteral("sync_starts")).toArray().isEmpty();
            },
            crossingTimeoutMs);
        return latest;
    }

    // The ends of the driver's application log and of its standard error.
    void dumpDriverLog()
    {
        for (const QString &path : {m_home.path() + QStringLiteral("/driver/state/kestrel9/Logs/kestrel9.log"),
                                    m_home.path() + QStringLiteral("/driver.log")}) {
            QFile log(path);
            if (!log.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> lines = log.readAll().split('\n');
            qWarning().noquote() << path << "ends with:\n"
                                 << lines.mid(std::max<qsizetype>(0, lines.size() - 60)).join('\n');
        }
    }

    QString m_room;
    QString m_deviceId;
    std::unique_ptr<DriverProcess> m_driver;
};

int main(int argc, char **argv)
{
    return StackTestCase::run<TestE2eRooms>(argc, argv, QStringLiteral(K9_E2E_STACK_SCRIPT));
}

#include "tst_e2erooms.moc"
