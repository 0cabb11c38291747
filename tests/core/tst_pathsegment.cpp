/*
 * Checks the encoding of a text as a single URL path segment through two functions that differ in
 * how they refuse: encodedPathSegment returns nullopt, pathSegment throws an AppError.
 */
#include "core/AppError.h"
#include "core/PathSegment.h"

#include <QTest>

class TestPathSegment : public QObject
{
    Q_OBJECT

private slots:
    void encoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        // Only unreserved characters stay as they are, so "!" and ":" are escaped too.
        QTest::newRow("room id") << "!r:s x" << "%21r%3As%20x";
        QTest::newRow("unreserved") << "AZaz09-._~" << "AZaz09-._~";
        QTest::newRow("delimiters") << "a/b?c#d%e&f+g" << "a%2Fb%3Fc%23d%25e%26f%2Bg";
        // With its slashes escaped, the ".." is part of a longer name and no step upwards.
        QTest::newRow("slash keeps its segment") << "1/../admin" << "1%2F..%2Fadmin";
        // Escapes stand for UTF-8 bytes: two for "ü", four for the fox.
        QTest::newRow("non-ASCII") << "ü🦊" << "%C3%BC%F0%9F%A6%8A";
        QTest::newRow("dots inside a name") << "a..b" << "a..b";
        QTest::newRow("three dots") << "..." << "...";
    }

    void encoding()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(encodedPathSegment(text), std::optional<QString>(encoded));
        QCOMPARE(pathSegment(text), encoded);
    }

    // Each of these would leave its segment once a server resolves the path.
    void refusal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        // Half a surrogate pair has no UTF-8 form, so there is nothing to encode.
        QTest::newRow("lone surrogate") << QString(QChar(0xDC00)) + "a b";
    }

    void refusal()
    {
        QFETCH(QString, text);
        QCOMPARE(encodedPathSegment(text), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(AppError, pathSegment(text));
    }
};

QTEST_GUILESS_MAIN(TestPathSegment)
#include "tst_pathsegment.moc"
