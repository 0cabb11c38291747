#include "session/MatrixTimelineMapper.h"

#include <QtTest>

using Emit = MatrixTimelineMapper::Emit;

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

    void rewriteEndsTheStreamWithTheWholeBody()
    {
        MatrixTimelineMapper mapper;
        mapper.map("$s", "Hello", agent, false, true);
        QCOMPARE(mapper.map("$s", "Goodbye", agent, false, true), QList<Emit>{Emit::end("$s", "Goodbye", agent)});
        QVERIFY(!mapper.activeStreamId());
        QVERIFY(mapper.map("$s", "Goodbye and more", agent, false, true).isEmpty());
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

    void editOfPlainMessageEmitsNothingButIsRemembered()
    {
        MatrixTimelineMapper mapper;
        mapper.map("$p", "plain", agent, false, false);
        QVERIFY(mapper.map("$p", "plain and more", agent, false, true).isEmpty());
        QVERIFY(mapper.map("$p", "plain and more", agent, false, true).isEmpty());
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
