/*
 * Checks a JSON reader that turns numbers a double cannot hold into null instead of refusing the
 * whole text, and a lookup that finds one top-level string even in text that does not parse. The
 * read() tests cover both outcomes: a document with a count of replaced numbers, or an error
 * placed as in the original text. The topLevelString() test needs no document and expects either
 * the decoded value or nothing.
 */
#include "protocol/TolerantJsonReader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestTolerantJsonReader : public QObject
{
    Q_OBJECT

private slots:
    void numbersBeyondADoubleReadAsNull_data()
    {
        QTest::addColumn<QByteArray>("text");
        // QJsonObject keeps its keys sorted, so the expected text may order members differently
        // from the input: "s" before "n" is read back as "n" before "s".
        QTest::addColumn<QByteArray>("expected"); // compact JSON of what is read
        QTest::addColumn<int>("nulls");

        QTest::newRow("too large") << QByteArray(R"({"a":1e400,"b":2})") << QByteArray(R"({"a":null,"b":2})") << 1;
        QTest::newRow("too large, negative") << QByteArray(R"({"a":-1.5E+400})") << QByteArray(R"({"a":null})") << 1;
        // 1e-400 is below the smallest positive double, about 4.9e-324. It becomes null and is
        // counted, not rounded to 0.
        QTest::newRow("too small") << QByteArray(R"({"a":1e-400})") << QByteArray(R"({"a":null})") << 1;
        // 400 nines are close to 1e400, while the largest double is about 1.8e308. Size alone can
        // exceed the range, without an exponent.
        QTest::newRow("four hundred digits") << "[" + QByteArray(400, '9') + "]" << QByteArray("[null]") << 1;
        QTest::newRow("several, nested") << QByteArray(R"({"e":[{"c":{"n":1e999}},{"c":{"n":-1e999,"k":"v"}}]})")
                                         << QByteArray(R"({"e":[{"c":{"n":null}},{"c":{"k":"v","n":null}}]})") << 2;
        QTest::newRow("inside a string, kept")
            << QByteArray(R"({"s":"1e400","n":1e400})") << QByteArray(R"({"n":null,"s":"1e400"})") << 1;
        // The escaped quote does not end the string. Taking it for the end would make the 1e400
        // behind it look like a number and change the string's content.
        QTest::newRow("after an escaped quote")
            << QByteArray("{\"s\":\"\\\" 1e400\",\"n\":1e400}") << QByteArray("{\"n\":null,\"s\":\"\\\" 1e400\"}") << 1;
        QTest::newRow("largest double, kept")
            << QByteArray(R"([1.7976931348623157e308])") << QByteArray(R"([1.7976931348623157e+308])") << 0;
        // 30 digits do not fit a 64-bit integer but are well inside a double's range, so the
        // number loses precision and is not replaced.
        QTest::newRow("beyond 64 bits, kept")
            << QByteArray(R"([123456789012345678901234567890])") << QByteArray(R"([1.2345678901234568e+29])") << 0;
    }

    void numbersBeyondADoubleReadAsNull()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QFETCH(int, nulls);

        const TolerantJsonReader::Result result = TolerantJsonReader::read(text);
        QCOMPARE(result.error.error, QJsonParseError::NoError);
        QCOMPARE(result.document.toJson(QJsonDocument::Compact), expected);
        QCOMPARE(result.numbersReadAsNull, qsizetype(nulls));
    }

    void textThatStillDoesNotParse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QJsonParseError::ParseError>("error");
        QTest::addColumn<int>("offset"); // as QJsonDocument reports it for the original text

        QTest::newRow("a lone minus") << QByteArray(R"({"a":-})") << QJsonParseError::IllegalNumber << 6;
        // The number is read as null; the error after it keeps its place in the original text.
        QTest::newRow("broken after a huge number")
            << QByteArray(R"({"a":1e400,"b":})") << QJsonParseError::MissingObject << 16;
        // Qt's parser allows 1024 levels, so the 1025th opening bracket stops it.
        QTest::newRow("too deep") << "[" + QByteArray(100000, '[') << QJsonParseError::DeepNesting << 1025;
        QTest::newRow("empty") << QByteArray() << QJsonParseError::IllegalValue << 0;
    }

    void textThatStillDoesNotParse()
    {
        QFETCH(QByteArray, text);
        QFETCH(QJsonParseError::ParseError, error);
        QFETCH(int, offset);

        const TolerantJsonReader::Result result = TolerantJsonReader::read(text);
        QCOMPARE(result.error.error, error);
        QCOMPARE(result.error.offset, offset);
        QVERIFY(result.document.isNull());
    }

    void topLevelString_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("found"); // null: none

        // Nested far deeper than QJsonDocument accepts, so the lookup cannot rely on parsing the
        // whole text, and it must get past 100000 levels without failing.
        const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
        QTest::newRow("first member") << QByteArray(R"({"t":"sync","x":1})") << QString("sync");
        // The "t" inside the nested object must be passed over, and the bracket inside the string
        // must not be counted as the end of the array.
        QTest::newRow("after other members")
            << QByteArray(" { \"a\" : {\"t\":\"inner\"}, \"b\":[1,\"]\"], \"t\" : \"sync\" }") << QString("sync");
        QTest::newRow("escaped key and value") << QByteArray(R"({"\u0074":"a\nb"})") << QString("a\nb");
        QTest::newRow("after 100k nested arrays") << R"({"x":)" + deep + R"(,"t":"sync"})" << QString("sync");
        // The outer object is never closed here. The member comes before that, so the lookup
        // succeeds without reaching the end.
        QTest::newRow("before 100k nested arrays") << R"({"t":"sync","x":)" + deep << QString("sync");
        QTest::newRow("cut short before it") << QByteArray(R"({"x":[1,2)") << QString();
        QTest::newRow("only inside a nested object") << QByteArray(R"({"x":{"t":"sync"}})") << QString();
        QTest::newRow("not a string") << QByteArray(R"({"t":5})") << QString();
        QTest::newRow("not an object") << QByteArray(R"(["t","sync"])") << QString();
        QTest::newRow("unterminated value") << QByteArray("{\"t\":\"sy") << QString();
    }

    void topLevelString()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, found);

        const std::optional<QString> type = TolerantJsonReader::topLevelString(text, QLatin1String("t"));
        // A null QString in the table means that nothing is found, so presence is compared first
        // and the value is read only when there is one.
        QCOMPARE(type.has_value(), !found.isNull());
        if (type)
            QCOMPARE(*type, found);
    }
};

QTEST_GUILESS_MAIN(TestTolerantJsonReader)
#include "tst_tolerantjsonreader.moc"
