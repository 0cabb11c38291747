/*
 * Feeds built room events to ingest and checks where each one ends up: a status or tool envelope,
 * a text envelope, a card row, a media download, a placeholder row or nothing. An event with
 * readable content is sorted by its clear type and then by its msgtype; one without it is shown as
 * unavailable or skipped, depending on its outer type and push flag. RecordingRoom collects the
 * envelopes, while rows, log lines and store contents are read directly. Tests that leave the
 * builder's event id alone share "$e1", which repeated deliveries and the stored card case rely
 * on.
 */
#include "rooms/RoomViewModel.h"

#include "LogCapture.h"
#include "RecordingRoom.h"
#include "RoomFixture.h"
#include "RoomTelemetry.h"
#include "TestHome.h"
#include "WaitUntil.h"

#include <QJsonArray>
#include <QtTest>

#include <memory>

namespace {

const QString room = QStringLiteral("!room:example.org");
// Has to match, letter for letter, the text that intake gives a placeholder row.
const QString unavailable = QStringLiteral("Message unavailable on this device");

QStringList rowTexts(const RoomViewModel &model)
{
    QStringList result;
    for (const auto &record : model.messages()->messages())
        result.append(record->text());
    return result;
}

} // namespace

class TestRoomEventIntake : public QObject
{
    Q_OBJECT

    TestHome home;
    // Declared after home, so it is built once home exists and destroyed before home goes.
    RoomFixture fixture;
    ScriptedStore &store = fixture.store;

    // The model can query the store but has loaded no history, so a row that is only stored is not
    // in its list.
    std::unique_ptr<RecordingRoom> roomWithStore() { return fixture.roomWithStore<RecordingRoom>(room); }

private slots:
    void init() { fixture.begin(); }
    void cleanup() { fixture.end(); }

    // Which handler each event reaches, and what it leaves behind: INFO lines (by their first
    // word), DEBUG lines, rows and envelopes.
    void intakeDispatch_data()
    {
        QTest::addColumn<EventBuilder>("event");
        QTest::addColumn<int>("deliveries");
        QTest::addColumn<QStringList>("infoPrefixes");
        // These are expected once for each delivery, while infoPrefixes lists the INFO lines of
        // the whole run.
        QTest::addColumn<QStringList>("debugPrefixes");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("envelopes");
        QTest::addColumn<QStringList>("downloads");

        // A known event type with a msgtype that has no handler: it is logged as dropped and
        // leaves no row.
        EventBuilder file;
        file.clear = EventBuilder::message({{"msgtype", "m.file"}, {"body", "secret.pdf"}});
        QTest::newRow("m.file is dropped") << file << 1 << QStringList{"🗑️ ingest DROPPED"}
                                           << QStringList{"📥 ingest"} << QStringList() << QStringList() << QStringList();

        EventBuilder noMsgtype;
        noMsgtype.clear = EventBuilder::message({{"body", "hi"}});
        QTest::newRow("no msgtype is dropped") << noMsgtype << 1 << QStringList{"🗑️ ingest DROPPED"}
                                               << QStringList{"📥 ingest"} << QStringList() << QStringList()
                                               << QStringList();

        // The event type decides before the msgtype. Although this looks like a text message, its
        // body "x" must not turn up as a text envelope.
        EventBuilder status;
        status.clear = EventBuilder::clearOf("kestrel9.status", {{"state", "thinking"}, {"msgtype", "m.text"}, {"body", "x"}});
        QTest::newRow("status with m.text goes to status only")
            << status << 1 << QStringList{"📊 status"} << QStringList{"📥 ingest"} << QStringList()
            << QStringList{"status:thinking"} << QStringList();

        // The html is the number 5. Such a card is ignored without an INFO line, unlike a dropped
        // message.
        EventBuilder cardWithoutHtml;
        cardWithoutHtml.clear = EventBuilder::clearOf("kestrel9.html_card", {{"html", 5}});
        QTest::newRow("card without string html") << cardWithoutHtml << 1 << QStringList() << QStringList{"📥 ingest"}
                                                  << QStringList() << QStringList() << QStringList();

        // This is valid JSON, but its root is not an object, so it is handled like content that
        // could not be decrypted and gets a placeholder.
        EventBuilder array;
        array.clear = QStringLiteral("[1,2]");
        QTest::newRow("array clear is undecryptable")
            << array << 1 << QStringList{"🔒 showing unavailable encrypted message"} << QStringList() << QStringList{unavailable}
            << QStringList() << QStringList();

        // The outer push flag can be read without the key. When it is false, the missing message
        // is noted only at DEBUG level and no row appears.
        EventBuilder streamingUnreadable;
        streamingUnreadable.outerContent = {{"kestrel9.push", false}};
        QTest::newRow("undecryptable non-push is skipped")
            << streamingUnreadable << 1 << QStringList() << QStringList{"📥 ingest skip (no key, non-push)"}
            << QStringList() << QStringList() << QStringList();

        // Only an explicit false hides the placeholder; a missing flag shows it. The second
        // delivery has the same event id, so it logs again but adds no second row.
        EventBuilder unreadable;
        QTest::newRow("undecryptable without push flag, twice")
            << unreadable << 2 << QStringList{"🔒 showing", "🔒 showing"} << QStringList() << QStringList{unavailable}
            << QStringList() << QStringList();

        EventBuilder pushed;
        pushed.outerContent = {{"kestrel9.push", true}};
        QTest::newRow("undecryptable push true") << pushed << 1 << QStringList{"🔒 showing"} << QStringList()
                                                 << QStringList{unavailable} << QStringList() << QStringList();

        // The outer type says the event was never encrypted, so missing clear content is no reason
        // for a placeholder.
        EventBuilder plain;
        plain.outerType = QStringLiteral("m.room.message");
        QTest::newRow("plain event without clear is skipped")
            << plain << 1 << QStringList() << QStringList{"📥 ingest skip (no cleartext)"} << QStringList()
            << QStringList() << QStringList();

        // The url sits inside the "file" object. No row is expected at this point, only the start
        // of the download.
        EventBuilder image;
        image.clear = EventBuilder::message(
            {{"msgtype", "m.image"}, {"body", "a.png"}, {"file", QJsonObject{{"url", "mxc://a"}, {"v", "v2"}}}});
        QTest::newRow("image goes to media") << image << 1 << QStringList() << QStringList{"📥 ingest"} << QStringList()
                                             << QStringList() << QStringList{"downloadAttachment mxc://a"};

        EventBuilder notice;
        notice.clear = EventBuilder::message({{"msgtype", "m.notice"}, {"body", "Hello"}});
        QTest::newRow("m.notice is text") << notice << 1 << QStringList() << QStringList{"📥 ingest"} << QStringList()
                                          << QStringList{"text:Hello"} << QStringList();
    }

    void intakeDispatch()
    {
        QFETCH(EventBuilder, event);
        QFETCH(int, deliveries);
        QFETCH(QStringList, infoPrefixes);
        QFETCH(QStringList, debugPrefixes);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, envelopes);
        QFETCH(QStringList, downloads);

        // Remembers how many calls there were, so that calls recorded earlier are not taken for
        // this event's downloads.
        const qsizetype callsBefore = fixture.session.calls.size();
        auto model = roomWithStore();
        // Created after the model, so lines written while the room is set up are not counted.
        LogCapture log;
        for (int i = 0; i < deliveries; ++i)
            model->ingest(event.build(), true);

        QStringList info = log.messages(AppLog::Level::Info);
        // The sizes are compared first, and a mismatch ends the test, so the loop below can't
        // index past the expected list.
        QCOMPARE(info.size(), infoPrefixes.size());
        for (int i = 0; i < info.size(); ++i)
            QVERIFY2(info[i].startsWith(infoPrefixes[i]), qPrintable(info[i]));
        const QStringList debug = log.messages(AppLog::Level::Debug);
        // Two deliveries double the expected count. When no prefix is expected the count must be
        // 0, so the loop never runs and the modulo never divides by zero.
        QCOMPARE(debug.size(), debugPrefixes.size() * deliveries);
        for (int i = 0; i < debug.size(); ++i)
            QVERIFY2(debug[i].startsWith(debugPrefixes[i % debugPrefixes.size()]), qPrintable(debug[i]));
        QCOMPARE(rowTexts(*model), rows);
        QCOMPARE(model->envelopeWords(), envelopes);
        // A download starts on the next turn of the event loop.
        const auto started = [&] { return fixture.session.calls.mid(callsBefore).filter("downloadAttachment"); };
        // Returns at once when no download is expected; the exact comparison after it then catches
        // one that has already started.
        QVERIFY(waitUntil([&] { return started().size() >= downloads.size(); }));
        QCOMPARE(started(), downloads);
        // The id is recorded whatever became of the event, even when it was skipped or dropped.
        QCOMPARE(model->lastEventId(), QStringLiteral("$e1"));
    }

    // The dropped line names the event but never writes its decrypted content.
    void droppedLineCarriesOnlyTheLength()
    {
        auto model = roomWithStore();
        EventBuilder file;
        file.clear = EventBuilder::message({{"msgtype", "m.file"}, {"body", "secret.pdf"}});
        LogCapture log;
        model->ingest(file.build(), true);
        // The whole line is compared, so there is no place in it for the file name; the content
        // appears only as its number of characters.
        QCOMPARE(log.startingWith("🗑️"),
                 QStringList{QStringLiteral("🗑️ ingest DROPPED room=%1 type=m.room.message msgtype=m.file own=false clear=(%2 chars)")
                                 .arg(room)
                                 .arg(file.clear->size())});
    }

    void lastEventIdFollowsEveryEventWithAnId()
    {
        auto model = roomWithStore();
        EventBuilder skipped;
        // With the push flag false this event leaves no row, yet it still has to move the last
        // event id forward.
        skipped.outerContent = {{"kestrel9.push", false}};
        skipped.eventId = QStringLiteral("$skipped");
        model->ingest(skipped.build(), true);
        QCOMPARE(model->lastEventId(), QStringLiteral("$skipped"));
        EventBuilder withoutId;
        // An event without an id is processed as usual but must leave the last known id as it was,
        // not clear it.
        withoutId.eventId = std::nullopt;
        withoutId.clear = EventBuilder::message({{"msgtype", "m.file"}});
        model->ingest(withoutId.build(), true);
        QCOMPARE(model->lastEventId(), QStringLiteral("$skipped"));
    }

    // A prepared tree whose root is an object is used instead of parsing the text again.
    void preparedTreesAreRead()
    {
        auto model = roomWithStore();
        EventBuilder builder;
        // Text that can't be parsed, together with push set to true, would give a placeholder row.
        // Getting the idle status instead shows that the prepared tree was read.
        builder.clear = QStringLiteral("not json");
        builder.outerContent = {{"kestrel9.push", true}};
        DecryptedRoomEvent event = builder.build();
        event.preparedClear = PreparedJSON::parsePreparedJSON(EventBuilder::clearOf("kestrel9.status", {{"state", "idle"}}));
        model->ingest(event, true);
        QCOMPARE(model->envelopeWords(), QStringList{"status:idle"});
    }

    void placeholderWithoutEventIdIsNewEachTime()
    {
        auto model = roomWithStore();
        EventBuilder builder;
        // Without an event id nothing tells a repeat from a new event, so both deliveries become
        // rows.
        builder.eventId = std::nullopt;
        // With no time in the event, the row takes the current time. The check below allows one
        // second of slack.
        builder.ts = std::nullopt;
        const QDateTime before = QDateTime::currentDateTimeUtc();
        model->ingest(builder.build(), false);
        model->ingest(builder.build(), false);
        QCOMPARE(rowTexts(*model), QStringList({unavailable, unavailable}));
        const auto &first = model->messages()->at(0);
        QVERIFY(first->timestamp() >= before.addSecs(-1));
        QCOMPARE(first->kind(), MessageKind::unavailable);
        QCOMPARE(first->status(), MessageStatus::sent);
        QCOMPARE(first->sender(), MessageSender::agent);
        QCOMPARE(first->matrixEventId(), QStringLiteral(""));
        // Each placeholder gets its own generated message id; with a shared one the second could
        // not be told from the first.
        QVERIFY(first->msgId() != model->messages()->at(1)->msgId());
        QCOMPARE(store.storedTexts(room).size(), 2);
    }

    void statusWords_data()
    {
        QTest::addColumn<QJsonObject>("content");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("envelopes");
        // The match is case-sensitive: "Typing" is not the known word "typing" and falls back to
        // working, as "compiling" does below.
        QTest::newRow("Typing") << QJsonObject{{"state", "Typing"}}
                                << QStringList{"📊 status room=" + room + " state=Typing mapped=working ts=1700000000000"}
                                << QStringList{"status:working"};
        QTest::newRow("typing") << QJsonObject{{"state", "typing"}}
                                << QStringList{"📊 status room=" + room + " state=typing mapped=typing ts=1700000000000"}
                                << QStringList{"status:typing"};
        QTest::newRow("compiling") << QJsonObject{{"state", "compiling"}}
                                   << QStringList{"📊 status room=" + room + " state=compiling mapped=working ts=1700000000000"}
                                   << QStringList{"status:working"};
        // A missing state and a state that is not a string are both ignored, without a log line or
        // an envelope.
        QTest::newRow("no state") << QJsonObject{{"phase", "x"}} << QStringList() << QStringList();
        QTest::newRow("state not a string") << QJsonObject{{"state", 3}} << QStringList() << QStringList();
    }

    void statusWords()
    {
        QFETCH(QJsonObject, content);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, envelopes);
        auto model = roomWithStore();
        EventBuilder builder;
        builder.clear = EventBuilder::clearOf("kestrel9.status", content);
        LogCapture log;
        model->ingest(builder.build(), true);
        QCOMPARE(log.messages(AppLog::Level::Info), lines);
        QCOMPARE(model->envelopeWords(), envelopes);
        // The last two data rows expect no envelope, and first() must not be called on an empty
        // list.
        if (!envelopes.isEmpty()) {
            const InnerMessage &status = model->envelopes.first();
            // A status names no device: only the role is set. Compare the tool envelopes, which
            // carry the event's sender.
            QCOMPARE(*status.from, (SenderInfo{.role = SenderRole::Plugin, .deviceId = QString(), .deviceName = QString()}));
            QCOMPARE(status.ts, 1'700'000'000'000);
        }
    }

    void toolCalls()
    {
        auto model = roomWithStore();
        LogCapture log;
        EventBuilder named;
        named.clear = EventBuilder::message(
            {{"msgtype", "kestrel9.tool"}, {"kestrel9.tool", QJsonObject{{"tool_id", "T1"}, {"name", "read_file"}, {"icon", "📄"}}}});
        model->ingest(named.build(), true);
        // The second delivery is logged again but makes no second envelope, because T1 has already
        // started.
        model->ingest(named.build(), true);
        QCOMPARE(log.startingWith("🔧"), QStringList({"🔧 tool room=" + room + " name=read_file id=T1 icon=📄",
                                                       "🔧 tool room=" + room + " name=read_file id=T1 icon=📄"}));
        QCOMPARE(model->envelopeWords(), QStringList{"tool_start:T1:read_file"});
        const InnerMessage &start = model->envelopes.first();
        // The sender's id fills both the device id and the device name.
        QCOMPARE(*start.from, (SenderInfo{.role = SenderRole::Plugin, .deviceId = "@agent:example.org", .deviceName = "@agent:example.org"}));
        // get returns a pointer to the body if it has that type. The envelope word checked above
        // has already shown that this is a tool start.
        QCOMPARE(start.body.get<ToolStartBody>()->icon, QStringLiteral("📄"));

        log.clear();
        // Emptied so the counts below start from zero; the model's own memory of started tools is
        // not touched.
        model->envelopes.clear();
        EventBuilder anonymous;
        anonymous.sender = std::nullopt;
        // An empty tool object is enough to count as a call. Each delivery gets a new tool id, so
        // the same event gives two envelopes here, where T1 gave one.
        anonymous.clear = EventBuilder::message({{"msgtype", "kestrel9.tool"}, {"kestrel9.tool", QJsonObject{}}});
        model->ingest(anonymous.build(), true);
        model->ingest(anonymous.build(), true);
        QCOMPARE(model->envelopes.size(), 2);
        const ToolStartBody *first = model->envelopes[0].body.get<ToolStartBody>();
        const ToolStartBody *second = model->envelopes[1].body.get<ToolStartBody>();
        QVERIFY(first->toolId != second->toolId);
        // The envelope falls back to the name "tool", while the log line shows "?" so the missing
        // name can be seen.
        QCOMPARE(first->name, QStringLiteral("tool"));
        QCOMPARE(first->icon, std::nullopt);
        QCOMPARE(model->envelopes[0].from->deviceId, QString());
        const QStringList lines = log.startingWith("🔧");
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith("🔧 tool room=" + room + " name=? id="));
        QVERIFY(lines[0].endsWith(" icon=-"));

        // Without the tool object nothing happens.
        log.clear();
        EventBuilder bare;
        // The msgtype alone is not enough: with no tool object there is neither a log line nor a
        // third envelope.
        bare.clear = EventBuilder::message({{"msgtype", "kestrel9.tool"}});
        model->ingest(bare.build(), true);
        QVERIFY(log.startingWith("🔧").isEmpty());
        QCOMPARE(model->envelopes.size(), 2);
    }

    // A card first ends the reply being streamed (a blank one is withdrawn), then becomes a row,
    // and the agent's card counts as received.
    void cards_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("alreadyStored");
        QTest::addColumn<bool>("inserted");
        QTest::addColumn<bool>("flushesStream");
        QTest::addColumn<QStringList>("tracked");
        // Holds a phrase that the test then looks for in each log line, so a log line with card
        // content fails the test.
        const QString html = QStringLiteral("<html><body>private card text</body></html>");
        QTest::newRow("agent card") << html << false << false << true << true << QStringList{"html_card"};
        QTest::newRow("own card") << html << true << false << true << true << QStringList();
        // A blank card is refused before it has any effect, so the reply being streamed goes on.
        QTest::newRow("whitespace only") << QStringLiteral(" \n\t ") << false << false << false << false << QStringList();
        // The card is already there, so no row is added and nothing is tracked, but the stream is
        // still ended.
        QTest::newRow("already stored") << html << false << true << false << true << QStringList();
    }

    void cards()
    {
        QFETCH(QString, html);
        QFETCH(bool, own);
        QFETCH(bool, alreadyStored);
        QFETCH(bool, inserted);
        QFETCH(bool, flushesStream);
        QFETCH(QStringList, tracked);
        // Stored under the builder's default event id and never loaded, so the model can know of
        // this card only by asking the store.
        if (alreadyStored) {
            const auto writer = store.container->makeContext();
            writer->insert(std::make_shared<ChatMessage>(ChatMessage::Fields{
                .id = QUuid::createUuid(), .msgId = QStringLiteral("$e1"), .text = "old", .roomId = room}));
            writer->save();
        }
        auto model = roomWithStore();
        RoomTelemetry recorded;
        recorded.begin();
        model->setTelemetry(recorded.telemetry.get());
        // Starts a reply that never gets any text. Ending it therefore withdraws its row instead
        // of keeping it.
        QVERIFY(model->beginStreamingMessage(QStringLiteral("$s"), MessageSender::agent, 1'600'000'000'000));
        // The blank reply counts as a row only while its stream is open: the agent card gives 1 +
        // 0 rows, the whitespace card 0 + 1, and the stored card 0 + 0.
        const int streamRows = flushesStream ? 0 : 1;
        EventBuilder builder;
        builder.isOwn = own;
        builder.clear = EventBuilder::clearOf("kestrel9.html_card", {{"html", html}});
        LogCapture log;
        model->ingest(builder.build(), true);
        QCOMPARE(model->currentStreamId().has_value(), !flushesStream);
        QCOMPARE(model->messages()->count(), (inserted ? 1 : 0) + streamRows);
        QStringList kinds;
        for (const auto &event : recorded.received())
            kinds.append(event.properties.value("kind").toString());
        QCOMPARE(kinds, tracked);
        // Runs before the early return, so the cases that insert nothing are checked for leaked
        // content as well.
        for (const QString &line : log.messages())
            QVERIFY2(!line.contains("private card text"), qPrintable(line));
        if (!inserted)
            return;
        QCOMPARE(log.startingWith("🃏"),
                 QStringList{QStringLiteral("🃏 html card payload room=%1 event_id=$e1 len=%2 html=(%2 chars)").arg(room).arg(html.size())});
        const auto &card = model->messages()->at(0);
        QCOMPARE(card->kind(), MessageKind::htmlCard);
        QCOMPARE(card->htmlCardHTML(), html);
        // The event's id serves as message id and event id alike, which is how a repeat of the
        // card is found.
        QCOMPARE(card->msgId(), QStringLiteral("$e1"));
        QCOMPARE(card->matrixEventId(), QStringLiteral("$e1"));
        QCOMPARE(card->sender(), own ? MessageSender::user : MessageSender::agent);
        QCOMPARE(card->timestamp(), QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC));
        // Only the card is stored; nothing of the withdrawn reply is left behind.
        QCOMPARE(store.storedTexts(room).size(), 1);
    }

    // A card for an id whose placeholder is in memory fills that row in place.
    void cardUpgradesPlaceholderInPlace()
    {
        auto model = roomWithStore();
        EventBuilder unreadable;
        unreadable.ts = 1'700'000'000'000;
        model->ingest(unreadable.build(), true);
        const auto placeholder = model->messages()->at(0);
        const QUuid id = placeholder->id();
        const qint64 revision = model->scrollRevision();

        EventBuilder card;
        // 900 seconds later than the placeholder. The row has to keep the earlier time, otherwise
        // it would move in the list when it is filled.
        card.ts = 1'700'000'900'000;
        card.clear = EventBuilder::clearOf("kestrel9.html_card", {{"html", "<p>card</p>"}});
        model->ingest(card.build(), true);
        QCOMPARE(model->messages()->count(), 1);
        // The same object must be filled, so anything that already points to the row shows the
        // card.
        QCOMPARE(model->messages()->at(0).get(), placeholder.get());
        QCOMPARE(placeholder->id(), id);
        QCOMPARE(placeholder->kind(), MessageKind::htmlCard);
        // The placeholder's wording is removed, as the content of a card is its HTML.
        QCOMPARE(placeholder->text(), QString());
        QCOMPARE(placeholder->htmlCardHTML(), QStringLiteral("<p>card</p>"));
        QCOMPARE(placeholder->timestamp(), QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC));
        // The number of rows stays the same, so the revision is what announces that the row has
        // changed.
        QCOMPARE(model->scrollRevision(), revision + 1);
    }

    void failedLookUpAddsNoPlaceholder()
    {
        auto model = roomWithStore();
        // With fetches failing, the model can't tell whether this event is already stored. It adds
        // no row, which might be a duplicate, and reports the failure once.
        store.failFetches = true;
        model->ingest(EventBuilder().build(), true);
        QCOMPARE(model->messages()->count(), 0);
        QCOMPARE(fixture.crashReports->reports().size(), 1);
    }
};

// Runs with a core application and no GUI; its event loop is what lets the download in the
// dispatch test start.
QTEST_GUILESS_MAIN(TestRoomEventIntake)
#include "tst_roomeventintake.moc"
