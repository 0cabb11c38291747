/*
 * Checks the prepared JSON tree in three directions: from text, from Qt values, and back to Qt
 * values. The tables for the first two compare whole trees as single strings, which describe()
 * writes by walking a tree recursively. In the parse table "none" stands for a text that gives no
 * tree at all. The way back is checked member by member, since there the exact type of each Qt
 * value matters.
 */
#include "protocol/PreparedJSON.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>

namespace {

// A tree written with its kinds, keys sorted, so a table can state exactly what a text becomes.
QString describe(const PreparedJSONValue &value)
{
    switch (value.kind()) {
    case PreparedJSONValue::Kind::Object: {
        QStringList keys = value.toObject().keys();
        // Sorting makes the text independent of the order in which the object hands out its keys:
        // {"o":{},"a":[]} is described as {a:[],o:{}}.
        std::sort(keys.begin(), keys.end());
        QStringList members;
        for (const QString &key : keys)
            members.append(key + ':' + describe(value.toObject().value(key)));
        return '{' + members.join(',') + '}';
    }
    case PreparedJSONValue::Kind::Array: {
        QStringList elements;
        for (const PreparedJSONValue &element : value.toArray())
            elements.append(describe(element));
        return '[' + elements.join(',') + ']';
    }
    case PreparedJSONValue::Kind::String:
        // The prefix and quotes keep kinds apart that would otherwise look alike: the string "1"
        // gives s'1', the number 1 gives n1.
        return "s'" + value.toString() + "'";
    case PreparedJSONValue::Kind::Number:
        // 17 significant digits are enough to tell any two doubles apart. With the default of 6,
        // 9007199254740992 would print as 9.0072e+15 and hide a rounding error.
        return "n" + QString::number(value.toNumber(), 'g', 17);
    case PreparedJSONValue::Kind::Bool:
        return value.toBool() ? "true" : "false";
    case PreparedJSONValue::Kind::Null:
        return "null";
    }
    return "?";
}

} // namespace

class TestPreparedJSON : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<QString>("expected");

        using Text = std::optional<QString>;
        // A boolean and a number side by side must keep their kinds; true read as 1 would give
        // [n1,n1].
        QTest::newRow("bool stays bool beside a number") << Text("[true,1]") << "[true,n1]";
        QTest::newRow("false and zero") << Text("[false,0,0.0]") << "[false,n0,n0]";
        // 2^53 is 9007199254740992, and from there on doubles are 2 apart. The value ending in 993
        // lies midway between 992 and 994 and rounds to the even neighbour, 992.
        QTest::newRow("integer beyond 2^53 becomes the nearest double")
            << Text(R"({"a":9007199254740993})") << "{a:n9007199254740992}";
        QTest::newRow("fraction") << Text("[-1.5,1e3]") << "[n-1.5,n1000]";
        QTest::newRow("null") << Text(R"({"a":null})") << "{a:null}";
        QTest::newRow("empty containers") << Text(R"({"o":{},"a":[]})") << "{a:[],o:{}}";
        QTest::newRow("nested, unicode") << Text(R"({"c":{"body":"h\u00e9 🐱","n":[1,[2,{"x":true}]]}})")
                                         << "{c:{body:s'hé 🐱',n:[n1,[n2,{x:true}]]}}";
        QTest::newRow("surrounding whitespace") << Text(" [1] \n") << "[n1]";

        QTest::newRow("absent text") << Text() << "none";
        QTest::newRow("empty text") << Text("") << "none";
        // JSON itself allows a scalar at the top, but the parser accepts only an object or an
        // array as the root, as this row and the next three show.
        QTest::newRow("top-level number") << Text("5") << "none";
        QTest::newRow("top-level string") << Text(R"("s")") << "none";
        QTest::newRow("top-level true") << Text("true") << "none";
        QTest::newRow("top-level null") << Text("null") << "none";
        QTest::newRow("malformed") << Text(R"({"a":)") << "none";
        QTest::newRow("trailing garbage") << Text("[1] x") << "none";
        QTest::newRow("single quotes") << Text("{'a':1}") << "none";
        QTest::newRow("trailing comma") << Text("[1,]") << "none";
    }

    void parse()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(QString, expected);
        const auto prepared = PreparedJSON::parsePreparedJSON(text);
        QCOMPARE(prepared ? describe(prepared->root) : QString("none"), expected);
    }

    // What a reader of the converted tree sees: numbers as doubles, booleans as booleans.
    void convertsBackToPlainJson()
    {
        const auto prepared = PreparedJSON::parsePreparedJSON(QString(R"({"flag":true,"one":1,"big":9007199254740993,)"
                                                                      R"("list":[null,"x",{}],"empty":[]})"));
        QVERIFY(prepared);
        const QJsonValue plain = prepared->root.jsonObjectFromPrepared();
        QVERIFY(plain.isObject());
        const QJsonObject object = plain.toObject();
        QCOMPARE(object.value("flag").type(), QJsonValue::Bool);
        QCOMPARE(object.value("flag").toBool(), true);
        QCOMPARE(object.value("one").type(), QJsonValue::Double);
        QCOMPARE(object.value("one").toDouble(), 1.0);
        // Qt's own tree keeps …993 exact; the prepared one has gone through a double.
        QCOMPARE(object.value("big").toInteger(), Q_INT64_C(9007199254740992));
        QCOMPARE(object.value("list").toArray(), (QJsonArray{QJsonValue::Null, "x", QJsonObject()}));
        QCOMPARE(object.value("empty"), QJsonValue(QJsonArray()));
        // The members are flag, one, big, list and empty; the count shows that none was added or
        // lost besides those checked above.
        QCOMPARE(object.size(), 5);
    }

    void convertsQtValues_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("expected");

        // Undefined is what Qt returns for a key that is not there. The prepared tree has no kind
        // for it, so it becomes null.
        QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << "null";
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "null";
        QTest::newRow("bool") << QJsonValue(false) << "false";
        QTest::newRow("integer") << QJsonValue(qint64(5)) << "n5";
        // Unlike parsePreparedJSON(), this conversion takes a lone scalar as the root.
        QTest::newRow("string scalar") << QJsonValue("x") << "s'x'";
        QTest::newRow("object") << QJsonValue(QJsonObject{{"k", QJsonArray{true, 2}}}) << "{k:[true,n2]}";
    }

    void convertsQtValues()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, expected);
        // preparedFromJSONObject() returns a value rather than an optional, so there is no "none"
        // case here.
        QCOMPARE(describe(PreparedJSONValue::preparedFromJSONObject(value)), expected);
    }
};

QTEST_GUILESS_MAIN(TestPreparedJSON)
#include "tst_preparedjson.moc"
