/*
 * Checks the JSON report that DiagnosticsBundle gathers about the app, its log, its preferences
 * and the running process. Some tests parse the whole document from collect(), while others call a
 * section's own function, such as readLogTail(), and compare that object directly. Input is
 * planted in state shared by the process: the log file, the BundleInfo override and the standard
 * UserDefaults. cleanup() has to empty these after a test, because several tests compare complete
 * key lists or expect the log file to be absent.
 */
#include "support/DiagnosticsBundle.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/BundleInfo.h"
#include "gateway/MatrixEnvironment.h"
#include "platform/UserDefaults.h"

#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

const QString sessionId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// Broken JSON gives a warning and an empty object, so the test fails later on missing keys while
// the warning names the cause.
QJsonObject parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("bundle is no JSON: %s", qPrintable(error.errorString()));
    return document.object();
}

// The top-level keys in the order the document spells them.
QStringList topLevelKeysInOrder(const QByteArray &json)
{
    QStringList keys;
    // Works on the text because a parsed QJsonObject sorts its keys and would hide their order.
    // The pattern wants exactly four spaces before the quote, the first level of Qt's indented
    // output; nested keys sit deeper. Line breaks inside JSON strings are escaped, so log content
    // cannot start a matching line.
    const QRegularExpression key("^    \"([^\"]+)\": ", QRegularExpression::MultilineOption);
    for (auto it = key.globalMatch(QString::fromUtf8(json)); it.hasNext();)
        keys.append(it.next().captured(1));
    return keys;
}

} // namespace

class TestDiagnosticsBundle : public QObject
{
    Q_OBJECT

    TestHome home;

    QString logPath() const { return AppLog::logFilePath(); }

    void writeLog(const QByteArray &bytes, const QString &suffix = QString())
    {
        QFile file(logPath() + suffix);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    // Lines of 99 bytes, each starting with a four-byte emoji, and a last line of plain letters
    // making up exactly `size` bytes.
    static QByteArray logOf(qint64 size)
    {
        QByteArray bytes;
        bytes.reserve(size);
        for (int n = 0;; ++n) {
            // 4 bytes of emoji, 6 of " line ", 7 digits, a space, 80 letters and the line end make
            // 99. Zero padding keeps that length while n has at most seven digits.
            const QByteArray line
                = QStringLiteral("🔌 line %1 %2\n").arg(n, 7, 10, QLatin1Char('0')).arg(QString(80, u'x')).toUtf8();
            if (bytes.size() + line.size() > size)
                break;
            bytes += line;
        }
        // The rest is at most 98 bytes here; a rest of 1 becomes a bare line end. Without the
        // filler the file would miss the requested size.
        if (bytes.size() < size)
            bytes += QByteArray(size - bytes.size() - 1, 'z') + '\n';
        return bytes;
    }

private slots:
    void cleanup()
    {
        // Queued log lines must reach the file before it is removed, or a late write could
        // recreate it and break a test that expects no log.
        AppLog::waitForPendingWrites();
        QFile::remove(logPath());
        QFile::remove(logPath() + ".1");
        BundleInfo::resetForTesting();
        for (const QString &key : UserDefaults::standard().keysWithPrefix(QString()))
            UserDefaults::standard().remove(key);
    }

    void documentHasTheSevenSectionsInOrder()
    {
        writeLog("a line\n");
        const QByteArray json = DiagnosticsBundle::collect(sessionId);
        QCOMPARE(topLevelKeysInOrder(json),
                 (QStringList{"app", "log", "memory", "meta", "network", "preferences", "system"}));
        const QJsonObject bundle = parse(json);
        const QJsonObject meta = bundle.value("meta").toObject();
        QCOMPARE(meta.keys(), (QStringList{"collected_at", "schema", "session_id"}));
        QCOMPARE(meta.value("schema").toString(), "kestrel9-diag-inapp/1");
        QCOMPARE(meta.value("session_id").toString(), sessionId);
        QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)")
                    .match(meta.value("collected_at").toString())
                    .hasMatch());
        QCOMPARE(bundle.value("network").toObject(),
                 QJsonObject({{"registrar_url", MatrixEnvironment::registrarBaseURL()}}));
    }

    void appSectionTakesTextsOnly()
    {
        // The build number is planted as the integer 17, not as text, and is expected to come out
        // as an empty string. Keys that are not planted, such as the SDK name, keep their place
        // with an empty value.
        BundleInfo::overrideForTesting(QVariantMap{
            {BundleInfo::identifierKey, "org.example.k9"},
            {BundleInfo::shortVersionKey, "2.4.0"},
            {BundleInfo::buildNumberKey, 17},
            {BundleInfo::releaseChannelKey, "beta"},
            {"CFBundleExecutable", "kestrel9"},
        });
        const QJsonObject app = parse(DiagnosticsBundle::collect(sessionId)).value("app").toObject();
        QCOMPARE(app,
                 (QJsonObject{{"bundle_id", "org.example.k9"},
                              {"version", "2.4.0"},
                              {"build", ""},
                              {"executable", "kestrel9"},
                              {"display_name", ""},
                              {"telemetry_distribution_channel", "beta"},
                              {"minimum_system_version", ""},
                              {"sdk_name", ""},
                              {"xcode_build", ""}}));

        BundleInfo::overrideForTesting(std::nullopt);
        const QJsonObject none = DiagnosticsBundle::collectAppInfo();
        QCOMPARE(none.size(), 9);
        for (const QJsonValue &value : none)
            QCOMPARE(value, QJsonValue(""));
    }

    void longLogKeepsItsTailFromALineStart_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("shift"); // bytes before the first line, moving every line start

        // Lines are 99 bytes long; with no shift the cut of a 3,000,000-byte file falls one byte
        // after a line start, inside that line's four-byte emoji.
        QTest::newRow("3,000,000 bytes, cut inside an emoji") << qint64(3'000'000) << qint64(0);
        // The cut is at byte 1,000,000. With 97 bytes in front, (1,000,000 - 97) mod 99 = 3, the
        // fourth byte of the emoji.
        QTest::newRow("cut on the last byte of an emoji") << qint64(3'000'000) << qint64(97);
        // (1,000,000 - 1) mod 99 = 0, so nothing is dropped and the tail keeps its full length.
        QTest::newRow("cut exactly on a line start") << qint64(3'000'000) << qint64(1);
        QTest::newRow("cut inside the text of a line") << qint64(3'000'000) << qint64(50);
        // The smallest file that has to be cut. The cut is at byte 1, so the other 98 bytes of the
        // first line are dropped from the tail.
        QTest::newRow("one byte over the limit") << qint64(2'000'001) << qint64(0);
    }

    void longLogKeepsItsTailFromALineStart()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, shift);

        // The prefix is taken off the generated part, so the file size and the cut stay put while
        // the line starts move.
        const QByteArray bytes = QByteArray(shift, 'p') + logOf(size - shift);
        QCOMPARE(bytes.size(), size);
        writeLog(bytes);

        const QJsonObject log = DiagnosticsBundle::readLogTail();
        QCOMPARE(log.value("source").toString(), logPath());
        QCOMPARE(log.value("size_bytes").toInteger(), size);
        const QByteArray content = log.value("content").toString().toUtf8();
        const QByteArray lastTwoMillion = bytes.right(DiagnosticsBundle::logTailBytes);
        QVERIFY(lastTwoMillion.endsWith(content));
        QVERIFY(content.startsWith("🔌 line "));
        // It begins at the first line start at or after the cut: right after a line end, with no
        // line end from the byte before the cut up to there.
        const qsizetype cut = size - DiagnosticsBundle::logTailBytes;
        // In the first row the cut is at byte 1 of a line, so 98 bytes are dropped. With the cut
        // on a line start this is 0: the byte before the cut must then be the line end, and the
        // range searched below is empty.
        const qsizetype dropped = lastTwoMillion.size() - content.size();
        QCOMPARE(bytes.at(cut + dropped - 1), '\n');
        QVERIFY(!bytes.mid(cut - 1, dropped).contains('\n'));
    }

    void tailOfOneEndlessLineStartsAtAWholeCharacter()
    {
        // 2,200,000 bytes without a line end; the cut falls on the last byte of a "€".
        const QByteArray bytes = QStringLiteral("€").repeated(200'000).toUtf8()
            + QString(800'000, QChar(0x00E9)).toUtf8();
        writeLog(bytes);
        const QByteArray content = DiagnosticsBundle::readLogTail().value("content").toString().toUtf8();
        // 200,000 mod 3 = 2, so the tail opens with one leftover byte of a three-byte character.
        // Just that byte goes; skipping to a line end would leave nothing, as there is none.
        QCOMPARE(content.size(), DiagnosticsBundle::logTailBytes - 1);
        QVERIFY(bytes.endsWith(content));
    }

    void shortLogIsReadWhole()
    {
        writeLog("first\nsecond\n");
        const QJsonObject log = DiagnosticsBundle::readLogTail();
        QCOMPARE(log, (QJsonObject{{"source", logPath()}, {"size_bytes", 13}, {"content", "first\nsecond\n"}}));
    }

    void invalidTextReadsAsBinary()
    {
        // The bytes 0xFF and 0xFE cannot occur in UTF-8, and they turn the whole content into the
        // marker, including the valid first line. The space after the second escape ends it; a b
        // directly behind would be read as another hex digit.
        writeLog("line\n\xff\xfe broken\n");
        QCOMPARE(DiagnosticsBundle::readLogTail().value("content").toString(), "<binary>");
    }

    void missingLogGivesTheNotFoundForm()
    {
        // Relies on cleanup() having removed any earlier log. This form has neither size nor
        // content, but names the path that was tried.
        QCOMPARE(DiagnosticsBundle::readLogTail(),
                 (QJsonObject{{"source", "<not found>"}, {"checked_paths", QJsonArray{logPath()}}}));
    }

    void rotatedFileIsNeverRead()
    {
        // With the rotated file alone the answer is still the not-found form, so it is no
        // fallback; with both present its text must not be mixed in.
        writeLog("rotated secret marker\n", ".1");
        QCOMPARE(DiagnosticsBundle::readLogTail().value("source").toString(), "<not found>");

        writeLog("current\n");
        const QJsonObject log = DiagnosticsBundle::readLogTail();
        QCOMPARE(log.value("content").toString(), "current\n");
        QVERIFY(!QJsonDocument(log).toJson().contains("rotated secret marker"));
    }

    void appsOwnLogComesOutWithoutItsSecrets()
    {
        const QString token = QStringLiteral("syt_cGVyc29u_QwErTyUiOp12345678_1a2B3c");
        // The pairing code is logged as a query value and as a path part, the token as a value in
        // escaped JSON and as a bearer header, so the redaction has to recognise several shapes.
        AppLog::info(QStringLiteral("🎯 onOpenURL kestrel9://pair?code=482913"));
        AppLog::info(QStringLiteral("🔗 redeem POST http://127.0.0.1:9/codes/482913/redeem refused"));
        AppLog::info(QStringLiteral("❌ Matrix connect failed: decode(\"{\\\"access_token\\\":\\\"") + token
                     + QStringLiteral("\\\"}\")"));
        AppLog::info(QStringLiteral("🖼️ media GET with Authorization: Bearer ") + token);
        AppLog::info(QStringLiteral("📁 store at ") + QDir::homePath() + QStringLiteral("/data/kestrel9"));

        const QJsonObject bundle = parse(DiagnosticsBundle::collect(sessionId));
        const QString content = bundle.value("log").toObject().value("content").toString();
        QVERIFY(content.contains("🎯 onOpenURL kestrel9://pair?code=<redacted-code>"));
        QVERIFY(content.contains("/codes/<redacted-code>/redeem"));
        QVERIFY(content.contains("Bearer <redacted-token>"));
        QVERIFY(content.contains("📁 store at ~/data/kestrel9"));
        QVERIFY(!content.contains("482913"));
        // Searching for the middle of the token finds it in either shape, even if its ends had
        // been cut off.
        QVERIFY(!content.contains("QwErTyUiOp12345678"));
        QVERIFY(!content.contains(QDir::homePath()));
    }

    void preferencesNameEveryKey()
    {
        UserDefaults &defaults = UserDefaults::standard();
        defaults.setValue("kestrel9.syncPos.@a:b", "s1");
        defaults.setValue("telemetry.collectionEnabled", true);
        // Both keys are listed by name, but their values stay out, since the object has no other
        // entry.
        QCOMPARE(DiagnosticsBundle::collectPreferences(),
                 (QJsonObject{{"__all_keys__", QJsonArray{"kestrel9.syncPos.@a:b", "telemetry.collectionEnabled"}}}));

        defaults.setValue("kestrel9.actionButtonMode", "record");
        defaults.setValue("kestrel9.telemetryCollectionEnabled", true);
        defaults.setValue("kestrel9.legalConsentAcceptedVersion", 3);
        const QJsonObject preferences = DiagnosticsBundle::collectPreferences();
        // The values of these three keys come out as text whatever type was stored: true becomes
        // "1" and the number 3 becomes "3".
        QCOMPARE(preferences.value("kestrel9.actionButtonMode").toString(), "record");
        QCOMPARE(preferences.value("kestrel9.telemetryCollectionEnabled").toString(), "1");
        QCOMPARE(preferences.value("kestrel9.legalConsentAcceptedVersion").toString(), "3");
        QCOMPARE(preferences.value("__all_keys__").toArray().size(), 5);
        // This key was stored third but is listed first, so the list does not follow the order of
        // storing.
        QCOMPARE(preferences.value("__all_keys__").toArray().first().toString(), "kestrel9.actionButtonMode");
    }

    void memoryAndSystemDescribeThisProcess()
    {
        const QJsonObject bundle = parse(DiagnosticsBundle::collect(sessionId));
        const QJsonObject memory = bundle.value("memory").toObject();
        // toInteger() gives 0 for a missing or non-numeric value, so the two checks also fail when
        // either field is absent.
        const qint64 resident = memory.value("resident_size_bytes").toInteger();
        QVERIFY(resident > 0);
        QVERIFY(resident <= memory.value("virtual_size_bytes").toInteger());

        const QJsonObject system = bundle.value("system").toObject();
        QCOMPARE(system.size(), 15);
        QVERIFY(QRegularExpression(R"(^\d+\.\d+\.\d+$)").match(system.value("macos_version").toString()).hasMatch());
        QVERIFY(system.value("processor_count").toInteger() >= system.value("active_processor_count").toInteger());
        QVERIFY(system.value("active_processor_count").toInteger() > 0);
        QVERIFY(system.value("physical_memory_bytes").toDouble() > 0);
        QVERIFY(system.value("is_low_power").isBool());
        QCOMPARE(system.value("thermal_state").toString(), "unknown");
        QVERIFY(!system.value("machine").toString().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDiagnosticsBundle)
#include "tst_diagnosticsbundle.moc"
