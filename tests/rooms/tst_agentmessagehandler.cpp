/*
 * Passes single messages of different kinds to a room and checks the rows they create or change,
 * together with the received-message events they record. Each test builds an envelope with a
 * sender, hands it to handleInnerMessage and reads the list model. Where it matters, the test also
 * reads the store through a second context or looks at the captured log. The envelope's id decides
 * duplicates, while the sender's role decides whose row it is, whether an ack counts and whether
 * an event is recorded.
 */
#include "rooms/ReceivedMessageAnalytics.h"
#include "rooms/RoomViewModel.h"

#include "LogCapture.h"
#include "RoomFixture.h"
#include "RoomTelemetry.h"
#include "TestHome.h"

#include <QtTest>

#include <memory>

namespace {

const QString room = QStringLiteral("!room:example.org");
const qint64 ts = 1'700'000'000'000;

SenderInfo plugin()
{
    return SenderInfo{.role = SenderRole::Plugin, .deviceId = "@agent:example.org", .deviceName = "@agent:example.org"};
}

// Bears this device's id. A text from it is dropped when its event id is already on a sent row,
// and otherwise becomes a row of the user.
SenderInfo app()
{
    return SenderInfo{.role = SenderRole::App, .deviceId = currentDeviceId(), .deviceName = QString()};
}

InnerMessage envelope(const QString &id, InnerBody body, std::optional<SenderInfo> from = plugin())
{
    // Braced initializers run in order, so body.type() is read before the body is moved from. The
    // type thus follows the body and cannot disagree with it.
    return InnerMessage{.t = body.type(), .id = id, .from = std::move(from), .body = std::move(body), .ts = ts};
}

InnerMessage textEnvelope(const QString &id, const QString &text, std::optional<SenderInfo> from = plugin())
{
    return envelope(id, InnerBody::text(TextBody{.text = text}), std::move(from));
}

} // namespace

// Lets the sender be a data column; an empty optional stands for a message without one.
Q_DECLARE_METATYPE(std::optional<SenderInfo>)

class TestAgentMessageHandler : public QObject
{
    Q_OBJECT

    TestHome home;
    RoomFixture fixture;
    // Refers into the fixture, so it is declared after it.
    ScriptedStore &store = fixture.store;
    RoomTelemetry recorded;

    // Without this telemetry object the room's events would not reach `recorded`, and received()
    // would have nothing to show.
    std::unique_ptr<RoomViewModel> makeRoom()
    {
        auto model = fixture.roomWithStore<RoomViewModel>(room);
        model->setTelemetry(recorded.telemetry.get());
        return model;
    }

    // The properties of each "message_received" this room recorded, without the ones every event carries.
    QList<QVariantMap> received() const
    {
        QList<QVariantMap> found;
        for (const auto &event : recorded.received()) {
            QVariantMap own;
            for (const QString &key : {QStringLiteral("kind"), QStringLiteral("turn_duration_bucket")}) {
                // A missing key stays missing instead of becoming an empty value, so an event
                // outside a turn compares equal to a map holding just its kind.
                if (event.properties.contains(key))
                    own.insert(key, event.properties.value(key));
            }
            found.append(own);
        }
        return found;
    }

private slots:
    void init()
    {
        fixture.begin();
        recorded.begin();
    }

    void cleanup() { fixture.end(); }

    void textBecomesOneRow()
    {
        auto model = makeRoom();
        model->handleInnerMessage(textEnvelope("$e1", "  Hello"));
        QCOMPARE(model->messages()->count(), 1);
        const auto &row = model->messages()->at(0);
        // Leading spaces survive: blank text is refused, but other text is not trimmed.
        QCOMPARE(row->text(), QStringLiteral("  Hello"));
        QCOMPARE(row->status(), MessageStatus::sent);
        QCOMPARE(row->matrixEventId(), QStringLiteral("$e1"));
        QCOMPARE(row->msgId(), QStringLiteral("$e1"));
        QCOMPARE(row->kindRaw(), QStringLiteral("message"));
        QCOMPARE(row->sender(), MessageSender::agent);
        QCOMPARE(row->timestamp(), QDateTime::fromMSecsSinceEpoch(ts, Qt::UTC));
        QCOMPARE(store.storedTexts(room), QStringList{"  Hello"});

        // A repeated id neither adds a row nor counts as new, even with other text, and a text of
        // nothing but whitespace makes no row.
        model->handleInnerMessage(textEnvelope("$e1", "Hello again"));
        model->handleInnerMessage(textEnvelope("$e2", " \n \n"));
        QCOMPARE(model->messages()->count(), 1);
        // A whole text handled this way records no event, unlike the images and audio in media().
        QVERIFY(received().isEmpty());
    }

    void ownEchoIsDropped()
    {
        auto model = makeRoom();
        // The row's message id differs from its event id, so the echo can be recognised only by
        // the event id.
        auto sent = std::make_shared<ChatMessage>(ChatMessage::Fields{
            .id = QUuid::createUuid(), .msgId = "LOCAL", .text = "hi", .status = MessageStatus::sent,
            .roomId = room, .matrixEventId = "$sent"});
        QVERIFY(model->insertMessage(sent, "send_text"));
        model->handleInnerMessage(textEnvelope("$sent", "hi", app()));
        QCOMPARE(model->messages()->count(), 1);
        // The same id from the agent goes through the message-id checks and becomes a row.
        model->handleInnerMessage(textEnvelope("$sent", "hi"));
        // The agent's message is compared by message id, and "LOCAL" is not "$sent", so it is no
        // duplicate.
        QCOMPARE(model->messages()->count(), 2);
        // An own message of another device is the user's.
        model->handleInnerMessage(textEnvelope("$other", "from my phone", app()));
        QCOMPARE(model->messages()->at(2)->sender(), MessageSender::user);
    }

    void media_data()
    {
        QTest::addColumn<bool>("audio");
        QTest::addColumn<QString>("base64");
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("inserted");
        QTest::newRow("image") << false << QString::fromLatin1(QByteArray("png bytes").toBase64()) << false << true;
        QTest::newRow("own image") << false << QString::fromLatin1(QByteArray("png bytes").toBase64()) << true << true;
        // The asterisk lies outside the base64 alphabet. QByteArray::fromBase64 skips such
        // characters by default, so refusing this input takes a strict decode.
        QTest::newRow("invalid image") << false << "cG5n*Ynl0ZXM=" << false << false;
        QTest::newRow("audio") << true << QString::fromLatin1(QByteArray("m4a bytes").toBase64()) << false << true;
        QTest::newRow("invalid audio") << true << "not base64!" << false << false;
        // A character beyond ASCII must be refused as well, not lost in a conversion to bytes.
        QTest::newRow("non-ASCII") << true << "bTRh\u00e9" << false << false;
    }

    void media()
    {
        QFETCH(bool, audio);
        QFETCH(QString, base64);
        QFETCH(bool, own);
        QFETCH(bool, inserted);
        auto model = makeRoom();
        const std::optional<SenderInfo> from = own ? app() : plugin();
        if (audio)
            model->handleInnerMessage(envelope("$m", InnerBody::audio(AudioBody{.dataBase64 = base64, .mimeType = "audio/mp4",
                                                                                .durationMs = 7250, .waveform = {0.5f}}), from));
        else
            model->handleInnerMessage(envelope("$m", InnerBody::image(ImageBody{.dataBase64 = base64, .mimeType = "image/png"}), from));
        QCOMPARE(model->messages()->count(), inserted ? 1 : 0);
        // The user's own media becomes a row but is not counted as received, and refused media
        // leaves neither row nor event.
        const QList<QVariantMap> expected = inserted && !own
            ? QList<QVariantMap>{QVariantMap{{"kind", audio ? "audio" : "image"}}}
            : QList<QVariantMap>{};
        QCOMPARE(received(), expected);
        if (!inserted)
            return;
        const auto &row = model->messages()->at(0);
        QCOMPARE(row->text(), QString());
        if (audio) {
            QCOMPARE(row->audioData(), QByteArray("m4a bytes"));
            // The envelope gives milliseconds and the row keeps seconds: 7250 becomes 7.25.
            QCOMPARE(row->audioDuration(), 7.25);
            QCOMPARE(row->audioMimeType(), QStringLiteral("audio/mp4"));
        } else {
            QCOMPARE(row->imageData(), QByteArray("png bytes"));
        }
    }

    // An ack raises a sent or sending row to delivered. A failed row stays failed, and an ack
    // without a sender or from an app changes nothing.
    void acks_data()
    {
        QTest::addColumn<MessageStatus>("before");
        QTest::addColumn<std::optional<SenderInfo>>("from");
        QTest::addColumn<MessageStatus>("after");
        QTest::newRow("sent from plugin") << MessageStatus::sent << std::optional(plugin()) << MessageStatus::delivered;
        QTest::newRow("sending from plugin") << MessageStatus::sending << std::optional(plugin()) << MessageStatus::delivered;
        QTest::newRow("delivered stays") << MessageStatus::delivered << std::optional(plugin()) << MessageStatus::delivered;
        QTest::newRow("failed stays") << MessageStatus::failed << std::optional(plugin()) << MessageStatus::failed;
        QTest::newRow("no from") << MessageStatus::sent << std::optional<SenderInfo>() << MessageStatus::sent;
        QTest::newRow("from app") << MessageStatus::sent << std::optional(app()) << MessageStatus::sent;
    }

    // Two rows share the event id "$x" on purpose, to show how far the search for the acked row
    // goes. The ack's stage is Displayed, yet the row's status becomes delivered.
    void acks()
    {
        QFETCH(MessageStatus, before);
        QFETCH(std::optional<SenderInfo>, from);
        QFETCH(MessageStatus, after);
        auto model = makeRoom();
        auto first = std::make_shared<ChatMessage>(ChatMessage::Fields{
            .id = QUuid::createUuid(), .text = "one", .status = before, .roomId = room, .matrixEventId = "$x"});
        auto second = std::make_shared<ChatMessage>(ChatMessage::Fields{
            .id = QUuid::createUuid(), .text = "two", .status = MessageStatus::sent, .roomId = room, .matrixEventId = "$x"});
        model->insertMessage(first, "send_text");
        model->insertMessage(second, "send_text");
        model->handleInnerMessage(envelope("ack", InnerBody::ack(AckBody{.refs = "$x", .stage = InnerAckStage::Displayed}), from));
        QCOMPARE(first->status(), after);
        // Only the first match is looked at.
        QCOMPARE(second->status(), MessageStatus::sent);
    }

    void toolChipOncePerToolId()
    {
        auto model = makeRoom();
        LogCapture log;
        const auto start = envelope("t", InnerBody::toolStart(ToolStartBody{.toolId = "T1", .name = "read_file", .args = "", .icon = "📄"}));
        model->handleInnerMessage(start);
        model->handleInnerMessage(start);
        // The line is logged before the duplicate is dropped, so two starts give two lines but one
        // row.
        QCOMPARE(log.startingWith("🔧"), QStringList({"🔧 toolCall chip room=" + room + " id=T1 name=read_file",
                                                       "🔧 toolCall chip room=" + room + " id=T1 name=read_file"}));
        QCOMPARE(model->messages()->count(), 1);
        const auto &chip = model->messages()->at(0);
        QCOMPARE(chip->kindRaw(), QStringLiteral("tool_call"));
        // A chip has no event id; its message id is made from the row's own UUID, in upper case
        // and without braces.
        QCOMPARE(chip->msgId(), chip->id().toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(chip->toolId(), QStringLiteral("T1"));
        QCOMPARE(chip->toolName(), QStringLiteral("read_file"));
        QCOMPARE(chip->toolIcon(), QStringLiteral("📄"));
        QCOMPARE(chip->matrixEventId(), std::nullopt);

        // Later deltas and the end of the same tool add no further row.
        model->handleInnerMessage(envelope("d", InnerBody::toolDelta(ToolDeltaBody{.toolId = "T1", .delta = "x"})));
        model->handleInnerMessage(envelope("e", InnerBody::toolEnd(ToolEndBody{.toolId = "T1", .status = InnerToolStatus::Done, .result = "", .durationMs = 5})));
        QCOMPARE(model->messages()->count(), 1);
    }

    // Fractions of a second are dropped before the bucket is chosen: 5.9 counts as 5, 60.5 as 60
    // and 300.5 as 300, so the last bucket starts at 301. A negative time falls into the first.
    void turnBuckets_data()
    {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<QString>("bucket");
        QTest::newRow("5.9") << 5.9 << "0_5s";
        QTest::newRow("6.0") << 6.0 << "6_15s";
        QTest::newRow("15.9") << 15.9 << "6_15s";
        QTest::newRow("60.5") << 60.5 << "16_60s";
        QTest::newRow("300.5") << 300.5 << "61_300s";
        QTest::newRow("301") << 301.0 << "300s_plus";
        QTest::newRow("negative") << -3.0 << "0_5s";
    }

    void turnBuckets()
    {
        QFETCH(double, elapsed);
        QFETCH(QString, bucket);
        QCOMPARE(ReceivedMessageAnalytics::turnDurationBucket(elapsed), bucket);
    }

    void receivedCarriesTheTurnOnlyWhileBusy()
    {
        auto model = makeRoom();
        model->trackMessageReceived("html_card");
        // 400 s lies well past the limit of 300, so the time the test itself takes cannot change
        // the bucket.
        model->setBusyStartTime(QDateTime::currentDateTimeUtc().addSecs(-400));
        model->trackMessageReceived("text");
        QCOMPARE(received(), (QList<QVariantMap>{QVariantMap{{"kind", "html_card"}},
                                                 QVariantMap{{"kind", "text"}, {"turn_duration_bucket", "300s_plus"}}}));
    }

    // A text for an id whose placeholder is in memory fills it in place.
    void textFillsPlaceholder()
    {
        auto model = makeRoom();
        model->insertUnavailablePlaceholder("$p", MessageSender::agent, ts);
        // Keeps the row object from before the text arrives; seeing the new text through it proves
        // that the row was filled and not replaced.
        const auto placeholder = model->messages()->at(0);
        model->handleInnerMessage(textEnvelope("$p", "now readable"));
        QCOMPARE(model->messages()->count(), 1);
        QCOMPARE(placeholder->text(), QStringLiteral("now readable"));
        QCOMPARE(placeholder->kind(), MessageKind::message);
    }
};


QTEST_GUILESS_MAIN(TestAgentMessageHandler)
#include "tst_agentmessagehandler.moc"
