/*
 * Pins the analytics event catalogue and the bucket names given to text lengths. The catalogue
 * test compares sampled positions with literal names, then walks the whole list to check spelling
 * and uniqueness. The bucket test is data-driven: Qt Test runs lengthBuckets once for each row
 * added by lengthBuckets_data, and the rows sit on both sides of each bucket edge.
 */
#include "telemetry/AnalyticsEvent.h"
#include "telemetry/TextLengthBucket.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

class TestAnalyticsEvent : public QObject
{
    Q_OBJECT

private slots:
    void catalogue()
    {
        const auto &events = allAnalyticsEvents();
        QCOMPARE(events.size(), 71);
        QCOMPARE(rawValue(events.at(0)), "app_opened");
        QCOMPARE(rawValue(events.at(7)), "message_sent_text");
        QCOMPARE(rawValue(events.at(25)), "app_installed");
        QCOMPARE(rawValue(events.at(52)), "diagnostic_started");
        QCOMPARE(rawValue(events.at(64)), "html_card_overflow");
        QCOMPARE(rawValue(events.at(70)), "alive");
        QCOMPARE(rawValue(AnalyticsEvent::TelemetryPreferenceChanged), "telemetry_preference_changed");

        QSet<QString> names;
        // Lower-case words joined by single underscores: "app_opened" matches, while "App_opened",
        // "app__opened" or a name with a digit does not.
        const QRegularExpression snakeCase("^[a-z]+(_[a-z]+)*$");
        for (const AnalyticsEvent event : events) {
            const QString name = rawValue(event);
            QVERIFY2(snakeCase.match(name).hasMatch(), qPrintable(name));
            names.insert(name);
        }
        // The set drops duplicates, so 71 names from 71 events means that no two events share a
        // raw value.
        QCOMPARE(names.size(), 71);
    }

    void lengthBuckets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("bucket");
        QTest::newRow("empty") << QString() << "301_plus";
        QTest::newRow("1") << "a" << "1_20";
        QTest::newRow("20") << QString(20, 'x') << "1_20";
        QTest::newRow("21") << QString(21, 'x') << "21_80";
        QTest::newRow("80") << QString(80, 'x') << "21_80";
        QTest::newRow("81") << QString(81, 'x') << "81_300";
        QTest::newRow("300") << QString(300, 'x') << "81_300";
        QTest::newRow("301") << QString(301, 'x') << "301_plus";
        QTest::newRow("combining accent is one") << QString::fromUtf8("e\u0301") << "1_20";
        // Four emoji of two code units each and three joiners of one make 11 code units, yet the
        // family counts as one character.
        const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
        QTest::newRow("ZWJ family is one") << family << "1_20";
        // Counted in code units, 20 families would be 220 long.
        QTest::newRow("20 families") << family.repeated(20) << "1_20";
        QTest::newRow("21 accented letters") << QString::fromUtf8("e\u0301").repeated(21) << "21_80";
        // Two regional indicators form one flag, so 20 flags count as 20 although they hold 40
        // code points and 80 code units.
        QTest::newRow("flags pair up") << QString::fromUtf8("\U0001F1EB\U0001F1F7").repeated(20) << "1_20";
    }

    void lengthBuckets()
    {
        QFETCH(QString, text);
        QFETCH(QString, bucket);
        QCOMPARE(textLengthBucket(text), bucket);
    }
};

QTEST_GUILESS_MAIN(TestAnalyticsEvent)
#include "tst_analyticsevent.moc"
