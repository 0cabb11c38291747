/*
 * Checks how a reply that arrives in pieces becomes one row, both from inner delta and end
 * messages and from live events with their edits. The first piece opens a stream and a row with
 * status sending, later pieces change that row, and the end sets the final text, marks it sent and
 * saves it. Growing text is not saved by itself, though any other save of the room writes it too.
 * Most tests therefore compare three views: the rows in memory, the rows another context reads
 * from the file, and the counted save or received events. Restarts, cards, resets, late edits and
 * rows outside the list are variations on that path.
 */
#include "rooms/MessageListModel.h"
#include "rooms/RoomViewModel.h"
#include "rooms/MessageWindow.h"

#include "LogCapture.h"
#include "RecordingRoom.h"
#include "RoomFixture.h"
#include "RoomTelemetry.h"
#include "TestHome.h"

#include <QtTest>

#include <memory>

namespace {

const QString room = QStringLiteral("!room:example.org");
const qint64 ts = 1'700'000'000'000;
// A complete document without surrounding whitespace, so a card's HTML can be compared with it
// exactly.
const QString page = QStringLiteral("<!DOCTYPE html><html><body>report</body></html>");

SenderInfo plugin()
{
    return SenderInfo{.role = SenderRole::Plugin, .deviceId = "@agent:example.org", .deviceName = "@agent:example.org"};
}

SenderInfo app()
{
    return SenderInfo{.role = SenderRole::App, .deviceId = currentDeviceId(), .deviceName = QString()};
}

// The envelope's id is new each time; what ties deltas together is the stream id in the body.
InnerMessage delta(const QString &streamId, const QString &text, SenderInfo from = plugin())
{
    return InnerMessage{.t = InnerMessageType::TextDelta,
                        .id = QUuid::createUuid().toString(),
                        .from = from,
                        .body = InnerBody::textDelta(TextDeltaBody{.delta = text, .streamId = streamId}),
                        .ts = ts};
}

// The text is the whole reply, not its last piece, so it replaces what the deltas built up. With
// `reset` true the reply is withdrawn instead.
InnerMessage end(const QString &streamId, const QString &text, std::optional<bool> reset = std::nullopt)
{
    return InnerMessage{.t = InnerMessageType::TextEnd,
                        .id = QUuid::createUuid().toString(),
                        .from = plugin(),
                        .body = InnerBody::textEnd(TextBody{.text = text, .reset = reset, .streamId = streamId}),
                        .ts = ts};
}

// A live agent message of the plug-in; with `target` an edit replacing that message's text.
EventBuilder liveMessage(const QString &eventId, const QString &body, bool push, const QString &target = QString(),
                         qint64 at = ts)
{
    EventBuilder builder;
    builder.eventId = eventId;
    builder.ts = at;
    QJsonObject content{{"msgtype", "m.text"}, {"body", body}};
    // The tests use this flag as the mark of the final version: with false the row stays sending,
    // with true it is finished and saved.
    builder.outerContent = {{"kestrel9.push", push}};
    if (!target.isEmpty()) {
        // The relation to the edited message sits in the outer content, the new text in the clear
        // content.
        builder.outerContent.insert("m.relates_to", QJsonObject{{"rel_type", "m.replace"}, {"event_id", target}});
        // An edit carries its real text in m.new_content, and its body is a fallback with "* " in
        // front. The right side is built from the old `content` before the assignment, so the
        // plain message ends up nested inside the edit.
        content = {{"msgtype", "m.text"}, {"body", "* " + body}, {"m.new_content", content}};
    }
    builder.clear = EventBuilder::message(content);
    return builder;
}

// An HTML card of the plug-in.
EventBuilder cardEvent(const QString &eventId, qint64 at)
{
    EventBuilder builder;
    builder.eventId = eventId;
    builder.ts = at;
    // The event type alone makes this a card; there is no push flag, and the card does not depend
    // on one.
    builder.clear = EventBuilder::clearOf(QStringLiteral("kestrel9.html_card"), QJsonObject{{"html", page}});
    return builder;
}

// Each event in a sync frame of its own, as the session delivers live events.
void inFrame(RoomViewModel &model, const EventBuilder &event)
{
    model.openSyncFrame();
    model.ingest(event.build(), true);
    model.closeSyncFrame();
}

// Counts the saves of `context` that had something to write.
std::shared_ptr<int> countSaves(ModelContext &context)
{
    // Shared, because the injector stays with the context after this function has returned, while
    // the test reads the same counter.
    auto saves = std::make_shared<int>(0);
    context.setFailureInjector([saves](ModelContext::Operation operation) {
        if (operation == ModelContext::Operation::save)
            ++*saves;
    });
    return saves;
}

} // namespace

// Needed for the column that holds the stream expected to be open, where empty means none.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestAgentStream : public QObject
{
    Q_OBJECT

    TestHome home;
    RoomFixture fixture;
    ScriptedStore &store = fixture.store;
    RoomTelemetry recorded;

    // Telemetry is set before the first message, so the events of a stream's whole life are
    // recorded.
    std::unique_ptr<RoomViewModel> makeRoom()
    {
        auto model = fixture.roomWithStore<RoomViewModel>(room);
        model->setTelemetry(recorded.telemetry.get());
        return model;
    }

    QStringList receivedKinds() const
    {
        QStringList kinds;
        for (const auto &event : recorded.received())
            kinds.append(event.properties.value("kind").toString());
        return kinds;
    }

    // The room's rows as another reader of the store file sees them: "<msgId> <status> <text>".
    QStringList storedRows() const
    {
        // A new context sees just what was saved, so a row still growing in memory is missing here
        // or shows its last saved text. A row without a message id shows "-".
        QStringList rows;
        for (const auto &record : store.container->makeContext()->fetch<ChatMessage>(
                 FetchDescriptor().whereEqual("roomId", room).sortBy("timestamp")))
            rows.append(QStringLiteral("%1 %2 %3").arg(record->msgId().value_or("-"), rawValue(record->status()), record->text()));
        return rows;
    }

    // Uses the same format as storedRows, so memory and file can be checked against one expected
    // list.
    static QStringList rows(const RoomViewModel &model)
    {
        QStringList rows;
        for (const auto &record : model.messages()->messages())
            rows.append(QStringLiteral("%1 %2 %3").arg(record->msgId().value_or("-"), rawValue(record->status()), record->text()));
        return rows;
    }

private slots:
    void init()
    {
        fixture.begin();
        recorded.begin();
    }

    void cleanup() { fixture.end(); }

    void deltasGrowOneRowUntilTheEnd_data()
    {
        QTest::addColumn<bool>("inFrame");
        QTest::newRow("outside a frame") << false;
        QTest::newRow("inside a frame") << true;
    }

    // The outcome must be the same inside and outside a sync frame: one inserted row, one save,
    // one received event.
    void deltasGrowOneRowUntilTheEnd()
    {
        QFETCH(bool, inFrame);
        auto model = makeRoom();
        MessageListModel &list = *model->messages();
        QStringList shown;
        QStringList statuses;
        connect(&list, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex &from, const QModelIndex &, const QList<int> &roles) {
                    // The text is read while the signal is being sent, which records each step of
                    // the growth; reading it afterwards would give the final text alone.
                    if (roles.contains(MessageListModel::TextRole))
                        shown.append(from.data(MessageListModel::TextRole).toString());
                    if (roles.contains(MessageListModel::StatusRole))
                        statuses.append(from.data(MessageListModel::StatusRole).toString());
                });
        QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);

        if (inFrame)
            model->openSyncFrame();
        model->handleInnerMessage(delta("S1", "Hel"));
        QCOMPARE(list.count(), 1);
        QCOMPARE(list.at(0)->status(), MessageStatus::sending);
        QCOMPARE(list.at(0)->sender(), MessageSender::agent);
        QCOMPARE(list.at(0)->matrixEventId(), QStringLiteral("S1"));
        model->handleInnerMessage(delta("S1", "lo"));
        QCOMPARE(model->currentStreamText(), QStringLiteral("Hello"));
        // Two deltas have been shown by now, but neither caused a save.
        QCOMPARE(store.saves, 0);
        model->handleInnerMessage(end("S1", "Hello!"));
        if (inFrame)
            model->closeSyncFrame();

        // "Hel" comes as a change too, so the row is inserted first and gets its text afterwards.
        // Its status is sending from the start, which is why the only status change seen is
        // "sent".
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(shown, (QStringList{"Hel", "Hello", "Hello!"}));
        QCOMPARE(statuses, QStringList{"sent"});
        QCOMPARE(rows(*model), QStringList{"S1 sent Hello!"});
        QCOMPARE(receivedKinds(), QStringList{"text"});
        QCOMPARE(store.saves, 1);
        QCOMPARE(storedRows(), QStringList{"S1 sent Hello!"});
        // After the end the room holds no stream state, so a later delta cannot be appended to the
        // finished reply.
        QCOMPARE(model->currentStreamId(), std::nullopt);
        QCOMPARE(model->currentStreamMessageId(), std::nullopt);
        QCOMPARE(model->currentStreamText(), QString());
    }

    // The edits' own ids "$e1" and "$e2" do not show up in the rows: the stream is named by the
    // message they replace, and its row keeps "$s".
    void editsOfALiveMessageGrowOneRow()
    {
        auto model = makeRoom();
        const auto frame = [&](const EventBuilder &event) {
            model->openSyncFrame();
            model->ingest(event.build(), true);
            model->closeSyncFrame();
        };
        frame(liveMessage("$s", "Hel", false));
        QCOMPARE(rows(*model), QStringList{"$s sending Hel"});
        frame(liveMessage("$e1", "Hello there", false, "$s"));
        QCOMPARE(rows(*model), QStringList{"$s sending Hello there"});
        QCOMPARE(store.saves, 0);
        // The push flag ends the stream, and this is the first save.
        frame(liveMessage("$e2", "Hello there!", true, "$s"));

        QCOMPARE(rows(*model), QStringList{"$s sent Hello there!"});
        QCOMPARE(storedRows(), QStringList{"$s sent Hello there!"});
        QCOMPARE(store.saves, 1);
        QCOMPARE(receivedKinds(), QStringList{"text"});
    }

    void resetEndWithdrawsTheReply_data()
    {
        QTest::addColumn<bool>("savedBefore");
        QTest::newRow("only in memory") << false;
        QTest::newRow("already saved") << true;
    }

    // The reply has to vanish from the list and, if a save has already written it, from the file
    // as well.
    void resetEndWithdrawsTheReply()
    {
        QFETCH(bool, savedBefore);
        auto model = makeRoom();
        model->openSyncFrame();
        model->handleInnerMessage(delta("S1", "draft"));
        if (savedBefore) {
            // Any other save of the room (a received message, a frame's) writes the growing row too.
            model->closeSyncFrame();
            // Stands for a save caused by something else: the row goes to the file still marked
            // sending, with the draft text.
            model->persistContext();
            QCOMPARE(storedRows(), QStringList{"S1 sending draft"});
            model->openSyncFrame();
        }
        const qint64 revision = model->scrollRevision();
        // The text that comes with a reset must not be shown, and the withdrawn reply does not
        // count as received.
        model->handleInnerMessage(end("S1", "never shown", true));
        model->closeSyncFrame();

        QCOMPARE(model->messages()->count(), 0);
        QVERIFY(storedRows().isEmpty());
        QCOMPARE(model->currentStreamId(), std::nullopt);
        QVERIFY(model->scrollRevision() > revision);
        QVERIFY(receivedKinds().isEmpty());
    }

    void htmlEndBecomesACard()
    {
        LogCapture log;
        auto model = makeRoom();
        // Cut off in the middle of a tag, this is still streamed as text; the change to a card
        // waits for the whole text.
        model->handleInnerMessage(delta("S1", "<!DOCTYPE html><ht"));
        // The spaces and the line break around the page are trimmed, so the card's HTML and the
        // logged length are those of `page` alone.
        model->handleInnerMessage(end("S1", "  " + page + "\n"));

        QCOMPARE(model->messages()->count(), 1);
        const auto &card = model->messages()->at(0);
        QCOMPARE(card->kind(), MessageKind::htmlCard);
        QCOMPARE(card->msgId(), QStringLiteral("S1"));
        QCOMPARE(card->htmlCardHTML(), page);
        QCOMPARE(log.startingWith("🃏 text→card fallback (live stream end)"),
                 QStringList{QStringLiteral("🃏 text→card fallback (live stream end) room=%1 stream=S1 len=%2")
                                 .arg(room)
                                 .arg(page.size())});
        QCOMPARE(receivedKinds(), QStringList{"html_card"});
        QCOMPARE(storedRows().size(), 1);
        QCOMPARE(model->currentStreamId(), std::nullopt);
    }

    void endsWithoutTheirStreamOpen_data()
    {
        QTest::addColumn<bool>("finishFirst");
        QTest::addColumn<QString>("endedStream");
        QTest::addColumn<QString>("endText");
        QTest::addColumn<QStringList>("expectedRows");
        QTest::addColumn<QStringList>("expectedLog");
        QTest::addColumn<std::optional<QString>>("openAfter");

        // An end for a stream that is not the open one is ignored without a log line, and A goes
        // on streaming.
        QTest::newRow("end for B while A is open")
            << false << "B" << "late whole" << QStringList{"A sending par"} << QStringList()
            << std::optional<QString>("A");
        // The same text again changes nothing and is reported as a duplicate. With another text,
        // as in the next case, the row is rewritten.
        QTest::newRow("repeated end of a finished stream")
            << true << "A" << "partial" << QStringList{"A sent partial"}
            << QStringList{"🧵 textEnd skipping duplicate stream_id=A"} << std::optional<QString>();
        // The room no longer streams A: the end's whole text replaces the row's in place.
        QTest::newRow("another end of a finished stream")
            << true << "A" << "late whole" << QStringList{"A sent late whole"}
            << QStringList{"🧵 reopened agent message room=" + room + " msg_id=A"} << std::optional<QString>();
        // C has no row yet, so its end alone makes one, already marked sent.
        QTest::newRow("end with no stream open")
            << true << "C" << "late whole" << QStringList{"A sent partial", "C sent late whole"} << QStringList()
            << std::optional<QString>();
    }

    void endsWithoutTheirStreamOpen()
    {
        QFETCH(bool, finishFirst);
        QFETCH(QString, endedStream);
        QFETCH(QString, endText);
        QFETCH(QStringList, expectedRows);
        QFETCH(QStringList, expectedLog);
        QFETCH(std::optional<QString>, openAfter);
        auto model = makeRoom();
        model->handleInnerMessage(delta("A", "par"));
        if (finishFirst)
            model->handleInnerMessage(end("A", "partial"));
        // Drops the event recorded by the first finalize, so the check at the end sees just what
        // the second end adds.
        recorded.analytics->events.clear();

        LogCapture log;
        model->handleInnerMessage(end(endedStream, endText));
        QCOMPARE(rows(*model), expectedRows);
        QCOMPARE(log.startingWith("🧵"), expectedLog);
        QCOMPARE(model->currentStreamId(), openAfter);
        // While A is still streaming its row is only in memory, so the file can be compared only
        // after the first end.
        if (finishFirst)
            QCOMPARE(storedRows(), expectedRows);
        // Only the first finalize of a stream counts a received text.
        QVERIFY(receivedKinds().isEmpty());
    }

    // The same row changes its text and message id from A to B, and A's partial text is gone.
    // Comparing the row's UUID shows that it was not removed and inserted anew.
    void aDeltaForAnotherStreamTakesOverTheLiveRow()
    {
        auto model = makeRoom();
        model->handleInnerMessage(delta("A", "partial of A"));
        const QUuid row = model->messages()->at(0)->id();
        model->handleInnerMessage(delta("B", "B"));

        QCOMPARE(rows(*model), QStringList{"B sending B"});
        QCOMPARE(model->messages()->at(0)->id(), row);
        QCOMPARE(model->currentStreamId(), QStringLiteral("B"));
        QCOMPARE(model->currentStreamMessageId(), row);
        // A delta without a stream id is a stream of its own, named by its envelope.
        InnerMessage loose = delta("unused", "loose");
        // The new body has no stream id, so the envelope's id has to become the row's message id.
        loose.body = InnerBody::textDelta(TextDeltaBody{.delta = "loose"});
        model->handleInnerMessage(loose);
        QCOMPARE(rows(*model), QStringList{loose.id + " sending loose"});
        QCOMPARE(model->messages()->at(0)->id(), row);
    }

    void aRowNotTakenOverIsSettledAndSaved()
    {
        auto model = makeRoom();
        LogCapture log;
        model->handleInnerMessage(delta("A", "agent words"));
        // The sender differs, so the row cannot be reused as it is between two streams of the
        // agent. A's row becomes sent and is saved, and B gets a row of its own.
        QCOMPARE(store.saves, 0);
        // A stream of the user's own cannot take over the agent's row: that row is finished as it is.
        model->handleInnerMessage(delta("B", "own words", app()));

        QCOMPARE(rows(*model), (QStringList{"A sent agent words", "B sending own words"}));
        QCOMPARE(model->messages()->at(1)->sender(), MessageSender::user);
        QCOMPARE(store.saves, 1);
        // The new row waits for the stream's end (or the frame's) like any streaming row.
        QCOMPARE(storedRows(), QStringList{"A sent agent words"});
        QCOMPARE(log.startingWith("🧵 settled replaced streaming message"),
                 QStringList{"🧵 settled replaced streaming message room=" + room + " msg_id=A"});
    }

    // The open stream A keeps its row, text and state; the scroll revision still rises by exactly
    // one.
    void aResetForAnotherStreamOnlyScrolls()
    {
        auto model = makeRoom();
        model->handleInnerMessage(delta("A", "kept"));
        const qint64 revision = model->scrollRevision();
        model->handleInnerMessage(end("B", "x", true));
        QCOMPARE(rows(*model), QStringList{"A sending kept"});
        QCOMPARE(model->currentStreamId(), QStringLiteral("A"));
        QCOMPARE(model->scrollRevision(), revision + 1);
    }

    void aCardClosesTheOpenStream_data()
    {
        QTest::addColumn<QString>("streamed");
        QTest::addColumn<QStringList>("expectedRows");
        QTest::addColumn<QStringList>("expectedKinds");
        // An open stream of nothing but whitespace leaves no row and counts no text. The expected
        // "CARD sent " ends in a space because a card's text is empty.
        QTest::newRow("blank stream is discarded") << " \n " << QStringList{"CARD sent "} << QStringList{"html_card"};
        QTest::newRow("text stream is finalized")
            << "so far" << QStringList{"A sent so far", "CARD sent "} << QStringList{"text", "html_card"};
    }

    void aCardClosesTheOpenStream()
    {
        QFETCH(QString, streamed);
        QFETCH(QStringList, expectedRows);
        QFETCH(QStringList, expectedKinds);
        auto model = makeRoom();
        model->handleInnerMessage(delta("A", streamed));
        // The card is one millisecond later than the streamed row, so the file, read by timestamp,
        // gives the same order as the list.
        model->insertHtmlCard(page, "CARD", MessageSender::agent, ts + 1);
        QCOMPARE(rows(*model), expectedRows);
        QCOMPARE(receivedKinds(), expectedKinds);
        QCOMPARE(model->currentStreamId(), std::nullopt);
        QCOMPARE(storedRows(), expectedRows);
    }

    // A stream whose id names a row that is not the agent's text (a card, the person's own
    // message) is refused: that row is never taken over by a reply.
    void aStreamOfAnotherKindOfRowIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a card") << "card";
        QTest::newRow("an own message") << "own";
    }

    void aStreamOfAnotherKindOfRowIsRefused()
    {
        QFETCH(QString, kind);
        auto model = makeRoom();
        if (kind == QLatin1String("card")) {
            model->insertHtmlCard(page, "A", MessageSender::agent, ts);
        } else {
            // Starts from an end envelope and then changes type, id, sender and body, which gives
            // a plain text of the user whose message id is "A", the id the stream will use.
            InnerMessage own = end("A", "mine");
            own.t = InnerMessageType::Text;
            own.id = "A";
            own.from = app();
            own.body = InnerBody::text(TextBody{.text = "mine"});
            model->handleInnerMessage(own);
        }
        const QStringList before = rows(*model);
        LogCapture log;
        // Both halves must be refused on their own: the delta opens no stream, so the end arrives
        // with none open and still may not rewrite the row.
        model->handleInnerMessage(delta("A", " again"));
        model->handleInnerMessage(end("A", "whole again"));
        QCOMPARE(rows(*model), before);
        QCOMPARE(log.startingWith("🧵"), (QStringList{"🧵 beginStreamingMessage skipping duplicate stream_id=A",
                                                      "🧵 textEnd skipping duplicate stream_id=A"}));
        QCOMPARE(model->currentStreamId(), std::nullopt);
    }

    // A reply being streamed when the app stops, its row already saved with the room (here by a
    // tool row): the next start settles it, and the plug-in's remaining edits and its end then
    // finish that very row, saved once, never a second one.
    void aStreamCutByARestartFinishesInItsRow()
    {
        {
            // The inner block destroys the first room before the second one opens the store, as a
            // stop of the app would.
            auto before = makeRoom();
            inFrame(*before, liveMessage("$s", "Stream part one", false, QString(), ts));
            EventBuilder tool;
            tool.eventId = "$tool";
            tool.ts = ts + 500;
            tool.clear = EventBuilder::message(QJsonObject{
                {"msgtype", "kestrel9.tool"}, {"body", "read_file"},
                {"kestrel9.tool", QJsonObject{{"tool_id", "t1"}, {"name", "read_file"}}}});
            // The tool row is saved at once, and that save writes the unfinished reply along with
            // it, as the next check shows.
            inFrame(*before, tool);
            QCOMPARE(storedRows().first(), QStringLiteral("$s sending Stream part one"));
        }
        // The next start: a new view model on a new context of the same store file.
        RoomViewModel after(room, fixture.session);
        after.setTelemetry(recorded.telemetry.get());
        // The file, not a shared context, has to carry the row over, so this room must not see
        // objects the first one left in memory.
        after.setModelContext(store.container->makeContext());
        after.loadHistory();
        // Loading found a row marked sending with no stream behind it, and settled it to sent with
        // the text it had.
        QCOMPARE(rows(after).first(), QStringLiteral("$s sent Stream part one"));
        const QUuid row = after.messages()->at(0)->id();
        // Counting starts after the history is loaded, so a save made while settling the row is
        // not included.
        const auto saves = countSaves(*after.modelContext());

        LogCapture log;
        // The edit points at "$s", so the settled row opens again and goes back to sending.
        inFrame(after, liveMessage("$e1", "Stream part one, part two", false, "$s", ts + 1000));
        QCOMPARE(rows(after).first(), QStringLiteral("$s sending Stream part one, part two"));
        inFrame(after,
                liveMessage("$e2", "Stream part one, part two, and the complete ending.", true, "$s", ts + 2000));

        const QString finished = QStringLiteral("$s sent Stream part one, part two, and the complete ending.");
        QCOMPARE(rows(after).first(), finished);
        QCOMPARE(after.messages()->count(), 2);
        QCOMPARE(after.messages()->at(0)->id(), row);
        QCOMPARE(storedRows().first(), finished);
        QCOMPARE(storedRows().size(), 2);
        // Two edits, one save: the growing text stays in memory until the final edit.
        QCOMPARE(*saves, 1);
        // The reply counts once although two rooms handled it; the first never reached its end.
        QCOMPARE(receivedKinds(), QStringList{"text"});
        QVERIFY(log.startingWith("🧵 beginStreamingMessage skipping duplicate").isEmpty());
        QVERIFY(log.startingWith("🧵 textEnd skipping duplicate").isEmpty());
        QCOMPARE(after.currentStreamId(), std::nullopt);
    }

    // An HTML card in the middle of a streamed reply closes the stream; the rest of the reply
    // then goes on into the same row, and the card stays after it.
    void aCardInTheMiddleLeavesTheRestOfTheReplyInItsRow()
    {
        auto model = makeRoom();
        inFrame(*model, liveMessage("$s", "Part one", false, QString(), ts));
        inFrame(*model, cardEvent("$card", ts + 1000));
        // The card finishes the reply with the text it had so far, and then takes its place below
        // it.
        QCOMPARE(rows(*model), (QStringList{"$s sent Part one", "$card sent "}));

        inFrame(*model, liveMessage("$e1", "Part one, part two", false, "$s", ts + 2000));
        // The edit is later than the card, but the row keeps its place; growing again does not
        // move it to the end.
        QCOMPARE(rows(*model), (QStringList{"$s sending Part one, part two", "$card sent "}));
        inFrame(*model, liveMessage("$e2", "Part one, part two, the end.", true, "$s", ts + 3000));

        const QStringList expected{"$s sent Part one, part two, the end.", "$card sent "};
        QCOMPARE(rows(*model), expected);
        QCOMPARE(storedRows(), expected);
        // The reply and the card each count once.
        QCOMPARE(receivedKinds(), (QStringList{"text", "html_card"}));
        QCOMPARE(model->currentStreamId(), std::nullopt);
    }

    // A reply whose row is no longer in the list (200 later rows pushed it out) goes on in that
    // row all the same: held in memory while it grows, saved once, shown again with its page.
    void aReplyOutsideTheListGoesOnInItsRow()
    {
        // Writes through a context of its own, so the rows reach the room from the file.
        const auto writer = store.container->makeContext();
        const auto stored = [&](const QString &msgId, const QString &text, qint64 at) {
            writer->insert(std::make_shared<ChatMessage>(ChatMessage::Fields{
                .id = QUuid::createUuid(), .msgId = msgId, .text = text, .sender = MessageSender::agent,
                .timestamp = QDateTime::fromMSecsSinceEpoch(at, Qt::UTC), .status = MessageStatus::sent,
                .roomId = room, .matrixEventId = msgId, .kindRaw = rawValue(MessageKind::message)}));
        };
        stored("$old", "Old reply", ts);
        // One old row and 200 later ones make 201. The room loads the newest 150, which leaves
        // "$old" out of the list.
        for (int i = 0; i < 200; ++i)
            stored(QStringLiteral("$later%1").arg(i), QStringLiteral("later %1").arg(i), ts + 1000 * (i + 1));
        writer->save();
        auto model = makeRoom();
        model->loadHistory();
        QCOMPARE(model->messages()->count(), 150);

        // Later than the last stored row, which is at ts + 200'000. The row is found by the id of
        // the edited message, not by its place in the list.
        inFrame(*model, liveMessage("$e1", "Old reply, and more", false, "$old", ts + 300'000));
        inFrame(*model, liveMessage("$e2", "Old reply, and more at last.", true, "$old", ts + 301'000));
        // The row changed in the store without being put into the list, where it would stand out
        // of order among the newest rows.
        QCOMPARE(model->messages()->count(), 150);
        QCOMPARE(storedRows().first(), QStringLiteral("$old sent Old reply, and more at last."));
        QCOMPARE(storedRows().size(), 201);
        QCOMPARE(model->currentStreamId(), std::nullopt);

        auto paced = std::make_shared<BootClock::time_point>(BootClock::now());
        // Each reading of this clock is one second after the last, so the page loads lie apart in
        // time without real waiting. The loop then loads until no older page is left.
        model->window().setClock([paced] { return *paced += std::chrono::seconds(1); });
        while (model->loadOlderIfNeeded()) { }
        QCOMPARE(rows(*model).first(), QStringLiteral("$old sent Old reply, and more at last."));
        // All 201 rows, so the page brought the old reply back once, not twice.
        QCOMPARE(model->messages()->count(), 201);
    }

    // A reply still streamed while 200 later rows arrive leaves the list with the trim but not the
    // room: its deltas and end still reach its row, which returns once with its page.
    void aReplyTrimmedOutOfTheListStillGrows()
    {
        auto model = makeRoom();
        model->loadHistory();
        model->handleInnerMessage(delta("S", "Long "));
        // The stream stays open while these arrive. With the reply they are 201 rows, more than
        // the list keeps, so the oldest one, the reply, is trimmed.
        for (int i = 0; i < 200; ++i)
            model->receiveText(QStringLiteral("note %1").arg(i), QStringLiteral("N%1").arg(i), MessageSender::agent,
                               ts + 1000 * (i + 1));
        QVERIFY(model->messages()->count() <= 180);
        QVERIFY(!rows(*model).contains("S sending Long "));
        // The row is out of the list but still the stream's row; the room must hold on to it, or
        // this text would start a second one.
        model->handleInnerMessage(delta("S", "reply"));
        model->handleInnerMessage(end("S", "Long reply."));
        QCOMPARE(storedRows().first(), QStringLiteral("S sent Long reply."));

        auto paced = std::make_shared<BootClock::time_point>(BootClock::now());
        model->window().setClock([paced] { return *paced += std::chrono::seconds(1); });
        while (model->loadOlderIfNeeded()) { }
        QCOMPARE(rows(*model).first(), QStringLiteral("S sent Long reply."));
        QCOMPARE(model->messages()->count(), 201);
        // The 200 notes record nothing, and the reply counts once in spite of the trim.
        QCOMPARE(receivedKinds(), QStringList{"text"});
    }

    // An edit older (by its server time) than the one the row shows never replaces it, also when
    // it arrives after the final one; a newer one after it still does.
    void anOlderEditNeverReplacesANewerText()
    {
        auto model = makeRoom();
        inFrame(*model, liveMessage("$s", "Hel", false, QString(), ts));
        inFrame(*model, liveMessage("$e1", "Hello", false, "$s", ts + 1000));
        inFrame(*model, liveMessage("$e2", "Hello world", true, "$s", ts + 3000));
        QCOMPARE(rows(*model), QStringList{"$s sent Hello world"});

        LogCapture log;
        // Sent before the final edit (ts + 2000 against ts + 3000) but arriving after it. Going by
        // arrival would shorten the text to "Hello wor" and open the finished stream again.
        inFrame(*model, liveMessage("$late", "Hello wor", false, "$s", ts + 2000));
        QCOMPARE(rows(*model), QStringList{"$s sent Hello world"});
        QCOMPARE(storedRows(), QStringList{"$s sent Hello world"});
        QCOMPARE(log.startingWith("🧵"), QStringList{"🧵 skipping older edit stream_id=$s"});
        QCOMPARE(model->currentStreamId(), std::nullopt);

        // At ts + 4000 this one is newer than the text shown, so it applies even though the reply
        // was finished. It changes and saves the row but does not count as another received text.
        inFrame(*model, liveMessage("$e3", "Hello world!", true, "$s", ts + 4000));
        QCOMPARE(rows(*model), QStringList{"$s sent Hello world!"});
        QCOMPARE(storedRows(), QStringList{"$s sent Hello world!"});
        QCOMPARE(receivedKinds(), QStringList{"text"});
    }
};

QTEST_GUILESS_MAIN(TestAgentStream)
#include "tst_agentstream.moc"
