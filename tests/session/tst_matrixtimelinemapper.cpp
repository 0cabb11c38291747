#include "session/MatrixTimelineMapper.h"

#include <QtTest>

using Emit = MatrixTimelineMapper::Emit;

Q_DECLARE_METATYPE(QList<Emit>)

namespace {
const QString agent = QStringLiteral("@agent:example.org");
const QString me = QStringLiteral("@me:example.org");
} // namespace

class TestMatrixTimelineMapper : public QObject
{
    Q_OBJECT

private slots:
    void newEventIsTextOnceAndRepeatEmitsNothing()
    {
        MatrixTimelineMapper mapper;
        QCOMPARE(mapper.map("$a", "Hello", agent, false, false), QList<Emit>{Emit::text("$a", "Hello", agent, false)});
        QVERIFY(mapper.map("$a", "Hello", agent, false, false).isEmpty());
        QVERIFY(!mapper.activeStreamId());
    }

    // A streamed reply growing 3 → 5 → 11 characters hands on only what each step added.
    void growingStreamEmitsOnlyTheGrowth()
    {
        MatrixTimelineMapper mapper;
        QCOMPARE(mapper.map("$s", "Hel", agent, false, true), QList<Emit>{Emit::delta("$s", "Hel", agent)});
        QCOMPARE(mapper.map("$s", "Hello", agent, false, true), QList<Emit>{Emit::delta("$s", "lo", agent)});
        QCOMPARE(mapper.map("$s", "Hello world", agent, false, true), QList<Emit>{Emit::delta("$s", " world", agent)});
        QCOMPARE(mapper.activeStreamId(), QStringLiteral("$s"));
        QCOMPARE(mapper.finishStream("$s", QString()), Emit::end("$s", "Hello world", agent));
        QCOMPARE(mapper.finishStream("$s", QString()), std::nullopt);
    }

    // A rewrite ends the stream with its whole text; the agent writing on into the same message
    // starts its stream again, whole, rather than being dropped.
    void rewriteEndsTheStreamWithTheWholeBody()
    {
        MatrixTimelineMapper mapper;
        mapper.map("$s", "Hello", agent, false, true);
        QCOMPARE(mapper.map("$s", "Goodbye", agent, false, true), QList<Emit>{Emit::end("$s", "Goodbye", agent)});
        QVERIFY(!mapper.activeStreamId());
        QCOMPARE(mapper.map("$s", "Goodbye and more", agent, false, true),
                 QList<Emit>{Emit::delta("$s", "Goodbye and more", agent)});
        QCOMPARE(mapper.map("$s", "Goodbye and more!", agent, false, true), QList<Emit>{Emit::delta("$s", "!", agent)});
    }

    // The room closed the stream (a card came before the rest of the reply): the next streamed
    // edit reaches it whole, ending any other stream first; an edit that is not streamed, or one
    // of the person's own, still emits nothing.
    void aStreamTheRoomClosedStartsAgainWhole_data()
    {
        QTest::addColumn<bool>("otherStreamOpen");
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<bool>("isOwn");
        QTest::addColumn<QList<Emit>>("expected");
        QTest::newRow("streamed edit") << false << true << false
                                       << QList<Emit>{Emit::delta("$s", "Part one, part two", agent)};
        QTest::newRow("streamed edit while another streams")
            << true << true << false
            << QList<Emit>{Emit::end("$t", "other", agent), Emit::delta("$s", "Part one, part two", agent)};
        QTest::newRow("edit not streamed") << false << false << false << QList<Emit>();
        QTest::newRow("own edit") << false << true << true << QList<Emit>();
    }

    void aStreamTheRoomClosedStartsAgainWhole()
    {
        QFETCH(bool, otherStreamOpen);
        QFETCH(bool, streaming);
        QFETCH(bool, isOwn);
        QFETCH(QList<Emit>, expected);
        MatrixTimelineMapper mapper;
        mapper.map("$s", "Part one", agent, false, true);
        mapper.closeStream("$s");
        QVERIFY(!mapper.activeStreamId());
        QVERIFY(!mapper.activeStreamSenderId());
        if (otherStreamOpen)
            mapper.map("$t", "other", agent, false, true);
        QCOMPARE(mapper.map("$s", "Part one, part two", agent, isOwn, streaming), expected);
    }

    void closingAnotherStreamLeavesTheStream()
    {
        MatrixTimelineMapper mapper;
        mapper.map("$s", "text", agent, false, true);
        mapper.closeStream("$other");
        QCOMPARE(mapper.activeStreamId(), QStringLiteral("$s"));
        QCOMPARE(mapper.map("$s", "text more", agent, false, true), QList<Emit>{Emit::delta("$s", " more", agent)});
    }

    // A combining mark on the last character changes that character: a rewrite, not growth.
    void growthIsCountedInWholeCharacters()
    {
        MatrixTimelineMapper mapper;
        mapper.map("$s", "cafe", agent, false, true);
        QCOMPARE(mapper.map("$s", QStringLiteral("cafe\u0301!"), agent, false, true),
                 QList<Emit>{Emit::end("$s", QStringLiteral("cafe\u0301!"), agent)});
        mapper.map("$t", QStringLiteral("👍"), agent, false, true);
        QCOMPARE(mapper.map("$t", QStringLiteral("👍🏽"), agent, false, true).first().kind, Emit::Kind::end);
    }

    void secondStreamEndsTheFirst()
    {
        MatrixTimelineMapper mapper;
        mapper.map("$one", "first", agent, false, true);
        QCOMPARE(mapper.map("$two", "second", agent, false, true),
                 (QList<Emit>{Emit::end("$one", "first", agent), Emit::delta("$two", "second", agent)}));
        QCOMPARE(mapper.activeStreamId(), QStringLiteral("$two"));
    }

    void ownStreamedEventIsText()
    {
        MatrixTimelineMapper mapper;
        QCOMPARE(mapper.map("$o", "mine", me, true, true), QList<Emit>{Emit::text("$o", "mine", me, true)});
        QVERIFY(!mapper.activeStreamId());
    }

    // An edit that is not streamed emits nothing, but its body is remembered: an unchanged
    // streamed edit after it emits nothing either.
    void editOfPlainMessageEmitsNothingButIsRemembered()
    {
        MatrixTimelineMapper mapper;
        mapper.map("$p", "plain", agent, false, false);
        QVERIFY(mapper.map("$p", "plain and more", agent, false, false).isEmpty());
        QVERIFY(mapper.map("$p", "plain and more", agent, false, true).isEmpty());
        QVERIFY(!mapper.activeStreamId());
    }

    void unchangedReplacementOfActiveStreamEmitsNothing()
    {
        MatrixTimelineMapper mapper;
        mapper.map("$s", "same", agent, false, true);
        QVERIFY(mapper.map("$s", "same", agent, false, true).isEmpty());
        QCOMPARE(mapper.activeStreamId(), QStringLiteral("$s"));
    }

    void finishStreamOfAnotherIdLeavesTheStream()
    {
        MatrixTimelineMapper mapper;
        QCOMPARE(mapper.finishStream("$none", agent), std::nullopt);
        mapper.map("$s", "text", agent, false, true);
        QCOMPARE(mapper.finishStream("$other", agent), std::nullopt);
        QCOMPARE(mapper.activeStreamId(), QStringLiteral("$s"));
        QCOMPARE(mapper.activeStreamSenderId(), agent);
    }

    // A plain message arriving during a stream leaves the stream alone (the caller ends it).
    void plainMessageLeavesTheStreamAlone()
    {
        MatrixTimelineMapper mapper;
        mapper.map("$s", "streaming", agent, false, true);
        QCOMPARE(mapper.map("$p", "plain", agent, false, false), QList<Emit>{Emit::text("$p", "plain", agent, false)});
        QCOMPARE(mapper.activeStreamId(), QStringLiteral("$s"));
    }
};

QTEST_GUILESS_MAIN(TestMatrixTimelineMapper)
#include "tst_matrixtimelinemapper.moc"
