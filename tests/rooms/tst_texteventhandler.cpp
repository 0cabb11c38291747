/*
 * Feeds events to a recording room and checks what each one becomes: an envelope, a row in the
 * message list, a change to an existing row, or nothing. Most tests build an event with `text` or
 * `edit`, adjust its sender, transaction id or push flag, pass it to `ingest`, and then read
 * `envelopeWords()` or `messages()`. Streaming depends on the order of calls, because an edit is
 * measured against the text that the earlier events already delivered. The transcript and HTML
 * tests call the parsing functions directly, without a room.
 */
#include "rooms/PlaceholderContent.h"
#include "rooms/TextEventHandler.h"
#include "rooms/ToolTranscript.h"

#include "LogCapture.h"
#include "RecordingRoom.h"
#include "RoomFixture.h"
#include "TestHome.h"

#include <QtTest>

#include <memory>

namespace {

// The fixture opens the store for this id, and the log lines and the outgoing message below use it
// too, so they must all stay the same.
const QString room = QStringLiteral("!room:example.org");
const QString agent = QStringLiteral("@agent:example.org");

// Sets only the clear content and leaves out the push flag, so the result counts as a complete
// message. A test that ingests several events must pass its own `eventId`.
EventBuilder text(const QString &body, const QString &eventId = QStringLiteral("$e1"))
{
    EventBuilder builder;
    builder.eventId = eventId;
    builder.clear = EventBuilder::message({{"msgtype", "m.text"}, {"body", body}});
    return builder;
}

// An edit of `target` carrying `body` as its replacement text, with the outer push flag.
EventBuilder edit(const QString &target, const QString &body, bool push, const QString &eventId)
{
    EventBuilder builder;
    builder.eventId = eventId;
    // The relation and the push flag sit in the outer content, beside the clear message rather
    // than inside it. A false flag means more edits will follow, and a true one marks the last
    // edit.
    builder.outerContent = {{"m.relates_to", QJsonObject{{"rel_type", "m.replace"}, {"event_id", target}}},
                            {"kestrel9.push", push}};
    // The outer body carries the "* " fallback that Matrix clients show when they don't understand
    // edits. The stream tests expect text without that star, so the replacement has to be read
    // from `m.new_content`.
    builder.clear = EventBuilder::message(
        {{"msgtype", "m.text"}, {"body", "* " + body}, {"m.new_content", QJsonObject{{"msgtype", "m.text"}, {"body", body}}}});
    return builder;
}

} // namespace

class TestTextEventHandler : public QObject
{
    Q_OBJECT

    TestHome home;
    RoomFixture fixture;

    std::unique_ptr<RecordingRoom> roomWithStore() { return fixture.roomWithStore<RecordingRoom>(room); }

private slots:
    // Qt Test runs this pair around each data row as well as each plain test, so rows don't share
    // a room.
    void init() { fixture.begin(); }
    void cleanup() { fixture.end(); }

    void transcriptLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("transcript");
        // A line passes when it has an icon, exactly one space, a known tool word in lower case,
        // and then a colon or three full stops. Each false row below breaks one part of that
        // shape.
        QTest::newRow("tool word and colon") << "🔧 bash: ls -la" << true;
        QTest::newRow("underscore word") << "⚙️ read_file: notes.md" << true;
        QTest::newRow("three full stops") << "💻 terminal..." << true;
        QTest::newRow("no icon token") << "bash: ls" << false;
        QTest::newRow("space after word") << "🔧 bash ls" << false;
        QTest::newRow("case-sensitive") << "🔧 Bash: ls" << false;
        QTest::newRow("not a tool word") << "🔧 grep: x" << false;
        QTest::newRow("two spaces") << "🔧  bash: ls" << false;
        QTest::newRow("one full stop") << "💻 terminal. done" << false;
        QTest::newRow("hyphenated word") << "🔧 web-search: kestrel" << true;
        // The word is cut at the full stop, leaving "web", which is followed by neither a colon
        // nor three stops. A hyphen, as in the row above, stays part of the word.
        QTest::newRow("a full stop ends the word") << "🔧 web.search: kestrel" << false;
        QTest::newRow("no whitespace") << "🔧bash:" << false;
    }

    void transcriptLines()
    {
        QFETCH(QString, line);
        QFETCH(bool, transcript);
        QCOMPARE(ToolTranscript::isToolTranscriptLine(line), transcript);
    }

    void transcripts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("transcript");
        QTest::newRow("two lines") << "🔧 bash: ls -la\n⚙️ edit_file: notes.md" << true;
        // One ordinary line is enough to make the whole text a normal message, so an answer that
        // follows tool output is not lost.
        QTest::newRow("with Done.") << "🔧 bash: ls -la\n⚙️ edit_file: notes.md\nDone." << false;
        // Blank lines are skipped, and spaces around a line don't count against it.
        QTest::newRow("CR LF and blank lines") << "\r\n🔧 bash: ls\r\n\r\n  💻 terminal...  \r\n" << true;
        QTest::newRow("line separators") << QStringLiteral("🔧 bash: ls\u2028🔧 todo: x\u0085🔧 python: y") << true;
        // Skipping blank lines must not make a text without any lines pass as a transcript.
        QTest::newRow("only spaces") << "   " << false;
        QTest::newRow("empty") << "" << false;
    }

    void transcripts()
    {
        QFETCH(QString, text);
        QFETCH(bool, transcript);
        QCOMPARE(ToolTranscript::isToolTranscript(text), transcript);
    }

    void agentTranscriptsAreDroppedUserTextKept()
    {
        auto model = roomWithStore();
        LogCapture log;
        // Ingested as live. The drop leaves no envelope, so the log line is the only trace of the
        // event.
        model->ingest(text("🔧 bash: ls -la\n⚙️ edit_file: notes.md").build(), true);
        QCOMPARE(log.startingWith("🧰"), QStringList{"🧰 dropping tool transcript text room=" + room + " event_id=$e1"});
        QVERIFY(model->envelopes.isEmpty());

        // The kept text includes its tool lines; nothing is cut out of a mixed message.
        model->ingest(text("🔧 bash: ls -la\n⚙️ edit_file: notes.md\nDone.", "$e2").build(), true);
        QCOMPARE(model->envelopeWords(), QStringList{"text:🔧 bash: ls -la\n⚙️ edit_file: notes.md\nDone."});

        // The filter is for the agent's messages. What the user typed goes through even when it
        // names a tool followed by a colon.
        EventBuilder mine = text("Run python: print(1)", "$e3");
        mine.isOwn = true;
        model->ingest(mine.build(), true);
        QCOMPARE(model->envelopeWords().last(), QStringLiteral("text:Run python: print(1)"));
        // The capture covers all three events, so a count of one shows that only `$e1` was
        // dropped.
        QCOMPARE(log.startingWith("🧰").size(), 1);
    }

    void ownEchoMarksSent()
    {
        auto model = roomWithStore();
        // `msgId` holds the transaction id under which the message was sent. It is the key that
        // ties the server's echo back to this row.
        const auto sent = std::make_shared<ChatMessage>(ChatMessage::Fields{.id = QUuid::createUuid(),
                                                                            .msgId = QStringLiteral("TXN1"),
                                                                            .text = "hi",
                                                                            .sender = MessageSender::user,
                                                                            .status = MessageStatus::sending,
                                                                            .roomId = room});
        // The row has to be in the list before the echo arrives, or the echo would be taken for a
        // new text, as in `ownEchoWithUnknownTransactionIsText`.
        model->insertMessage(sent, "send_text");
        EventBuilder echo = text("hi", "$echo");
        echo.isOwn = true;
        echo.sender = QStringLiteral("@me:example.org");
        echo.transactionId = QStringLiteral("TXN1");
        model->ingest(echo.build(), true);
        // The echo changes the existing object, which `sent` still points to, and produces no
        // envelope, so the user doesn't see the message twice.
        QCOMPARE(sent->matrixEventId(), QStringLiteral("$echo"));
        QCOMPARE(sent->status(), MessageStatus::sent);
        QVERIFY(model->envelopes.isEmpty());

        // From another device of the user: no transaction id, so an own text.
        echo.transactionId = std::nullopt;
        // Same text but a new event id: matching goes by transaction id and not by body, so the
        // sent row keeps `$echo`.
        echo.eventId = QStringLiteral("$other");
        model->ingest(echo.build(), true);
        QCOMPARE(sent->matrixEventId(), QStringLiteral("$echo"));
        QCOMPARE(model->envelopeWords(), QStringList{"text:hi"});
        const InnerMessage &own = model->envelopes.first();
        QCOMPARE(own.id, QStringLiteral("$other"));
        // An own text is attributed to the app with this device's id, even though it was written
        // on another device.
        QCOMPARE(*own.from, (SenderInfo{.role = SenderRole::App, .deviceId = currentDeviceId(), .deviceName = QString()}));
        QCOMPARE(own.ts, 1'700'000'000'000);
    }

    void ownEchoWithUnknownTransactionIsText()
    {
        auto model = roomWithStore();
        EventBuilder echo = text("hi", "$echo");
        echo.isOwn = true;
        echo.transactionId = QStringLiteral("GONE");
        model->ingest(echo.build(), true);
        // With no row to mark as sent, the text is passed on as an envelope and no row is added
        // directly.
        QCOMPARE(model->messages()->count(), 0);
        QCOMPARE(model->envelopeWords(), QStringList{"text:hi"});
    }

    void liveFirstMessageStreams_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<QStringList>("envelopes");
        // The same unfinished message opens a stream only when it arrives live. Otherwise its text
        // is delivered whole, as an ordinary message.
        QTest::newRow("live") << true << QStringList{"text_delta:Hello there"};
        QTest::newRow("late") << false << QStringList{"text:Hello there"};
    }

    void liveFirstMessageStreams()
    {
        QFETCH(bool, live);
        QFETCH(QStringList, envelopes);
        auto model = roomWithStore();
        EventBuilder first = text("Hello there", "$s");
        first.outerContent = {{"kestrel9.push", false}};
        model->ingest(first.build(), live);
        QCOMPARE(model->envelopeWords(), envelopes);
        if (live) {
            const InnerMessage &delta = model->envelopes.first();
            QCOMPARE(delta.body.get<TextDeltaBody>()->streamId, QStringLiteral("$s"));
            QCOMPARE(*delta.from, (SenderInfo{.role = SenderRole::Plugin, .deviceId = agent, .deviceName = agent}));
            // The event id serves as the stream id, which later deltas share, so the envelope
            // needs an id of its own.
            QVERIFY(delta.id != QStringLiteral("$s"));
        }
    }

    void finalEditEndsTheStream_data()
    {
        QTest::addColumn<QString>("finalBody");
        QTest::addColumn<QStringList>("envelopes");
        // The stream already holds "Hello there", so the final edit first sends the missing ",
        // friend" and then an end envelope with the full text. Without growth there is no empty
        // delta, only the end.
        QTest::newRow("grown") << "Hello there, friend" << QStringList{"text_delta:, friend", "text_end:Hello there, friend"};
        QTest::newRow("unchanged") << "Hello there" << QStringList{"text_end:Hello there"};
    }

    void finalEditEndsTheStream()
    {
        QFETCH(QString, finalBody);
        QFETCH(QStringList, envelopes);
        auto model = roomWithStore();
        EventBuilder first = text("Hel", "$s");
        first.outerContent = {{"kestrel9.push", false}};
        model->ingest(first.build(), true);
        model->ingest(edit("$s", "Hello there", false, "$edit1").build(), true);
        // Each edit carries the full text so far, but only the new part is sent: "Hel" followed by
        // "Hello there" gives "lo there".
        QCOMPARE(model->envelopeWords(), QStringList({"text_delta:Hel", "text_delta:lo there"}));
        model->envelopes.clear();
        model->ingest(edit("$s", finalBody, true, "$edit2").build(), true);
        QCOMPARE(model->envelopeWords(), envelopes);
        // The end names the stream by the first event, `$s`, and not by the edit that closed it.
        QCOMPARE(model->envelopes.last().body.get<TextBody>()->streamId, QStringLiteral("$s"));
        // A stream left active here would be ended a second time by the next plain message.
        QVERIFY(!model->mapper().activeStreamId());
    }

    void plainMessageEndsTheOpenStreamFirst()
    {
        auto model = roomWithStore();
        EventBuilder first = text("partial", "$s");
        first.outerContent = {{"kestrel9.push", false}};
        model->ingest(first.build(), true);
        model->ingest(text("next", "$n").build(), true);
        // Order matters: the open stream is closed with the text it had gathered before the new
        // message is delivered.
        QCOMPARE(model->envelopeWords(), QStringList({"text_delta:partial", "text_end:partial", "text:next"}));
    }

    void emptyBodyDoesNothing()
    {
        auto model = roomWithStore();
        LogCapture log;
        model->ingest(text("").build(), true);
        QVERIFY(model->envelopes.isEmpty());
        QCOMPARE(log.messages(AppLog::Level::Info), QStringList());
        // Only a truly empty body is ignored. Spaces count as text and are delivered untrimmed.
        model->ingest(text("   ").build(), true);
        QCOMPARE(model->envelopeWords(), QStringList{"text:   "});
    }

    void htmlDocuments_data()
    {
        // An empty `document` column stands for "no document found", which `value_or` maps to the
        // same value below.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("document");
        const QString doc = QStringLiteral("<!DOCTYPE html><html><body>x</body></html>");
        // A document must fill the whole text, apart from surrounding whitespace or a code fence,
        // and must have its closing tag. Prose in front of it rules it out.
        QTest::newRow("bare") << "  " + doc + "\n" << doc;
        QTest::newRow("fenced") << "```html\n" + doc + "\n```" << doc;
        QTest::newRow("html root") << "<html><p>y</p></html>" << "<html><p>y</p></html>";
        QTest::newRow("no closing tag") << "<!doctype html><html><body>x" << QString();
        QTest::newRow("prose") << "Here: <html></html>" << QString();
        QTest::newRow("fence without newline") << "```<html></html>```" << QString();
    }

    void htmlDocuments()
    {
        QFETCH(QString, text);
        QFETCH(QString, document);
        const std::optional<QString> found = TextEventHandler::extractHtmlDocument(text);
        QCOMPARE(found.value_or(QString()), document);
    }

    void agentDocumentBecomesCard()
    {
        auto model = roomWithStore();
        const QString doc = QStringLiteral("<!doctype html>\n<html><body>hi</body></html>");
        LogCapture log;
        model->ingest(text("```html\n" + doc + "\n```", "$doc").build(), true);
        // `len` counts the extracted document without its fence, in UTF-16 units as
        // `QString::size` does.
        QCOMPARE(log.startingWith("🃏"), QStringList{QStringLiteral("🃏 text→card fallback room=%1 event_id=$doc len=%2").arg(room).arg(doc.size())});
        QCOMPARE(model->messages()->count(), 1);
        QCOMPARE(model->messages()->at(0)->htmlCardHTML(), doc);
        QCOMPARE(model->messages()->at(0)->sender(), MessageSender::agent);
        QVERIFY(model->envelopes.isEmpty());

        // An unclosed document is not lost: it falls back to a plain text envelope.
        model->ingest(text("<!doctype html><html><body>open", "$open").build(), true);
        QCOMPARE(model->envelopeWords(), QStringList{"text:<!doctype html><html><body>open"});

        // The user's own HTML stays text, so the list still holds only the agent's card.
        EventBuilder mine = text(doc, "$mine");
        mine.isOwn = true;
        model->ingest(mine.build(), true);
        QCOMPARE(model->envelopeWords().last(), "text:" + doc);
        QCOMPARE(model->messages()->count(), 1);
    }

    void placeholderUpgradeForms()
    {
        auto model = roomWithStore();
        model->insertUnavailablePlaceholder("$p", MessageSender::agent, 1'700'000'000'000);
        // Taken before the upgrade, so the checks below show that the same row is filled in place
        // and not replaced.
        const auto row = model->messages()->at(0);
        QVERIFY(!model->upgradeUnavailablePlaceholder("$other", MessageSender::agent, PlaceholderContent::text("x")));
        // The upgrade also corrects the sender, from agent to user, and turns 2500 milliseconds
        // into a duration of 2.5 seconds.
        QVERIFY(model->upgradeUnavailablePlaceholder("$p", MessageSender::user,
                                                     PlaceholderContent::audio("bytes", "audio/mp4", 2500, {0.5f, 1.0f})));
        QCOMPARE(row->kind(), MessageKind::message);
        QCOMPARE(row->sender(), MessageSender::user);
        QCOMPARE(row->audioDuration(), 2.5);
        QCOMPARE(row->audioWaveform(), (QList<float>{0.5f, 1.0f}));
        // Once filled it is no placeholder any more.
        QVERIFY(!model->upgradeUnavailablePlaceholder("$p", MessageSender::agent, PlaceholderContent::text("x")));
        QCOMPARE(row->status(), MessageStatus::sent);
        QCOMPARE(row->msgId(), QStringLiteral("$p"));
    }
};

QTEST_GUILESS_MAIN(TestTextEventHandler)
#include "tst_texteventhandler.moc"
