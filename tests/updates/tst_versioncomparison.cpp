/*
 * Pins down how a version string becomes a list of numbers and how two versions are ordered. A
 * string is split at its dots, empty pieces are dropped, and each remaining piece gives its
 * leading digits, or 0 when they cannot be read. The ordering follows the same rules and takes
 * missing numbers as zero. Nothing is shared between the tests, so each row stands alone.
 */
#include "updates/VersionComparison.h"

#include <QtTest>

#include <limits>

using Components = QList<qint64>;

class TestVersionComparison : public QObject
{
    Q_OBJECT

private slots:
    void components_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<Components>("expected");

        QTest::newRow("plain") << "1.2.3" << Components{1, 2, 3};
        QTest::newRow("suffix after the digits") << "1.2.3-beta" << Components{1, 2, 3};
        // The piece must start with a digit: "b7" gives 0, and the 7 further in is not looked for.
        QTest::newRow("leading letter") << "b7.2" << Components{0, 2};
        QTest::newRow("letters inside a piece") << "10.0b2" << Components{10, 0};
        QTest::newRow("empty pieces dropped") << "1..2" << Components{1, 2};
        QTest::newRow("dots at both ends") << ".1.2." << Components{1, 2};
        // No pieces at all gives an empty list, not a single zero.
        QTest::newRow("empty") << "" << Components{};
        QTest::newRow("dots only") << "..." << Components{};
        QTest::newRow("leading zeros") << "007.010" << Components{7, 10};
        QTest::newRow("a sign is no digit") << "-1.+2" << Components{0, 0};
        QTest::newRow("space before the digits") << " 1.2" << Components{0, 2};
        QTest::newRow("largest 64-bit number") << "9223372036854775807.1"
                                               << Components{std::numeric_limits<qint64>::max(), 1};
        // A number that does not fit becomes 0 and is not held at the maximum, while the pieces
        // after it are still read.
        QTest::newRow("one past the largest") << "9223372036854775808.1" << Components{0, 1};
        QTest::newRow("20 digits") << "1.12345678901234567890" << Components{1, 0};
        // Numeric characters other than 0-9 belong to the run but make it unreadable.
        QTest::newRow("Arabic-Indic digit inside the run") << QString::fromUtf8("1\u0663.2") << Components{0, 2};
        QTest::newRow("fullwidth digit") << QString::fromUtf8("1.\uFF12") << Components{1, 0};
        QTest::newRow("superscript after digits") << QString::fromUtf8("2\u00B2.1") << Components{0, 1};
        QTest::newRow("digit outside the basic plane") << QString::fromUtf8("\U0001D7D9.2") << Components{0, 2};
        // An accented letter is not numeric, so it ends the run and 12 is kept, whereas the
        // superscript two above joins the run and turns it into 0.
        QTest::newRow("letter after a numeric run stops it") << QString::fromUtf8("12\u00E9.3") << Components{12, 3};
    }

    void components()
    {
        QFETCH(QString, version);
        QFETCH(Components, expected);

        QCOMPARE(VersionComparison::components(version), expected);
    }

    void compareVersions_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("expected"); // -1, 0 or 1

        QTest::newRow("trailing zero") << "1.2" << "1.2.0" << 0;
        QTest::newRow("numbers, not text") << "1.10" << "1.9" << 1;
        QTest::newRow("older minor") << "1.9" << "1.10" << -1;
        QTest::newRow("major wins") << "2" << "1.99.99" << 1;
        QTest::newRow("longer and greater") << "1.0.0.1" << "1" << 1;
        QTest::newRow("suffix ignored") << "1.2.3-beta" << "1.2.3" << 0;
        QTest::newRow("empty equals zero") << "" << "0.0" << 0;
        QTest::newRow("unreadable piece is zero") << "b7.2" << "0.2" << 0;
        QTest::newRow("20-digit piece is zero") << "1.12345678901234567890" << "1.0" << 0;
        // The oversized piece counts as 0, so this compares 1.0 with 1.1 and the long number does
        // not pass for a newer version.
        QTest::newRow("20-digit piece is not newer") << "1.12345678901234567890" << "1.1" << -1;
        QTest::newRow("patch") << "1.2.1" << "1.2.0" << 1;
    }

    void compareVersions()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, expected);

        // A strong_ordering does not convert to int, so it is mapped to the -1, 0 or 1 of the
        // table.
        const auto sign = [](std::strong_ordering order) { return order < 0 ? -1 : order > 0 ? 1 : 0; };
        QCOMPARE(sign(VersionComparison::compareVersions(left, right)), expected);
        // Swapping the sides must flip the sign, so each row tests both directions: 1.10 against
        // 1.9 gives 1, and the reverse gives -1.
        QCOMPARE(sign(VersionComparison::compareVersions(right, left)), -expected);
    }
};

// Comparing strings needs no event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestVersionComparison)
#include "tst_versioncomparison.moc"
