#include "platform/UserDefaults.h"
#include "support/FounderChatPromptRequest.h"
#include "support/FounderChatPromptStore.h"

#include "LogCapture.h"
#include "TestHome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

Q_DECLARE_METATYPE(FounderChatPromptRequest)

// The pending founder prompt and its snooze, over a private defaults file and a clock the test sets.
class TestFounderChatPromptStore : public QObject
{
    Q_OBJECT

    TestHome home;
    std::unique_ptr<UserDefaults> defaults;
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    std::unique_ptr<FounderChatPromptStore> store;

    static FounderChatPromptRequest request(const QString &source)
    {
        FounderChatPromptRequest r;
        r.source = source;
        return r;
    }

private slots:
    void init()
    {
        QFile::remove(home.path() + QStringLiteral("/prompts.ini"));
        defaults = std::make_unique<UserDefaults>(home.path() + QStringLiteral("/prompts.ini"));
        store = std::make_unique<FounderChatPromptStore>(defaults.get(), [this] { return now; });
    }

    void requestJsonRoundTrips_data()
    {
        QTest::addColumn<FounderChatPromptRequest>("request");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("source only") << request(QStringLiteral("push")) << QStringList{QStringLiteral("source")};
        FounderChatPromptRequest full = request(QStringLiteral("push_tap"));
        full.modalTitle = QStringLiteral("");
        full.modalBody = QStringLiteral("Body \"quoted\"");
        full.contactMessage = QStringLiteral("@founder");
        full.disableWhatsApp = true;
        full.disableTelegram = false;
        QTest::newRow("every field") << full
                                     << QStringList{QStringLiteral("contactMessage"), QStringLiteral("disableTelegram"),
                                                    QStringLiteral("disableWhatsApp"), QStringLiteral("modalBody"),
                                                    QStringLiteral("modalTitle"), QStringLiteral("source")};
    }

    void requestJsonRoundTrips()
    {
        QFETCH(FounderChatPromptRequest, request);
        QFETCH(QStringList, keys);
        const QByteArray json = request.toJson();
        // Absent fields are left out, never written as null.
        QCOMPARE(QJsonDocument::fromJson(json).object().keys(), keys);
        QCOMPARE(FounderChatPromptRequest::fromJson(json), request);
    }

    void requestDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("nulls are absent") << QByteArray(R"({"source":"s","modalTitle":null,"disableWhatsApp":null})") << true;
        QTest::newRow("unknown keys ignored") << QByteArray(R"({"source":"s","extra":[1]})") << true;
        QTest::newRow("no source") << QByteArray(R"({"modalTitle":"t"})") << false;
        QTest::newRow("source not text") << QByteArray(R"({"source":7})") << false;
        QTest::newRow("switch as text") << QByteArray(R"({"source":"s","disableWhatsApp":"true"})") << false;
        QTest::newRow("title as number") << QByteArray(R"({"source":"s","modalTitle":1})") << false;
        QTest::newRow("not an object") << QByteArray(R"(["source"])") << false;
        QTest::newRow("not JSON") << QByteArray("{source") << false;
    }

    void requestDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        const std::optional<FounderChatPromptRequest> decoded = FounderChatPromptRequest::fromJson(json);
        QCOMPARE(decoded.has_value(), decodes);
        if (decoded) {
            QCOMPARE(decoded->source, QStringLiteral("s"));
            QVERIFY(!decoded->modalTitle && !decoded->disableWhatsApp);
        }
    }

    void theNewestPromptIsHandedOutOnce()
    {
        LogCapture log;
        store->storePendingFounderPrompt(request(QStringLiteral("A")));
        store->storePendingFounderPrompt(request(QStringLiteral("B")));
        QCOMPARE(store->consumePendingFounderPrompt(), request(QStringLiteral("B")));
        QCOMPARE(store->consumePendingFounderPrompt(), std::nullopt);
        QCOMPARE(log.startingWith(QStringLiteral("🔔 [founder]")),
                 (QStringList{QStringLiteral("🔔 [founder] stored pending prompt source=A"),
                              QStringLiteral("🔔 [founder] stored pending prompt source=B"),
                              QStringLiteral("🔔 [founder] consumed pending prompt source=B")}));
    }

    void theStoredFormIsTheRequestsJson()
    {
        store->storePendingFounderPrompt(request(QStringLiteral("push")));
        const QVariant stored = defaults->value(FounderChatPromptStore::pendingPromptKey);
        QCOMPARE(stored.typeId(), QMetaType::QByteArray);
        QCOMPARE(QJsonDocument::fromJson(stored.toByteArray()).object(), (QJsonObject{{"source", "push"}}));
        // Kept across a restart: a fresh reader of the same file finds it.
        UserDefaults reopened(defaults->filePath());
        defaults.reset();
        FounderChatPromptStore later(&reopened, [this] { return now; });
        QCOMPARE(later.consumePendingFounderPrompt(), request(QStringLiteral("push")));
    }

    void storingWhileSnoozedWritesNothing()
    {
        store->storePendingFounderPrompt(request(QStringLiteral("before")));
        store->snoozeFounderPrompt();
        LogCapture log;
        store->storePendingFounderPrompt(request(QStringLiteral("during")));
        QVERIFY(log.startingWith(QStringLiteral("🔔 [founder]")).isEmpty());
        // A prompt stored before the snooze is still handed out.
        QCOMPARE(store->consumePendingFounderPrompt(), request(QStringLiteral("before")));
        store->storePendingFounderPrompt(request(QStringLiteral("still snoozed")));
        QVERIFY(!defaults->contains(FounderChatPromptStore::pendingPromptKey));
    }

    void anUnreadablePromptIsDroppedOnConsume_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("no source") << QVariant(QByteArray(R"({"modalTitle":"t"})"));
        QTest::newRow("switch as text") << QVariant(QByteArray(R"({"source":"s","disableWhatsApp":"yes"})"));
        QTest::newRow("not JSON") << QVariant(QByteArray("garbage"));
        QTest::newRow("text instead of data") << QVariant(QString::fromUtf8(R"({"source":"s"})"));
    }

    void anUnreadablePromptIsDroppedOnConsume()
    {
        QFETCH(QVariant, stored);
        defaults->setValue(FounderChatPromptStore::pendingPromptKey, stored);
        LogCapture log;
        QCOMPARE(store->consumePendingFounderPrompt(), std::nullopt);
        QVERIFY(!defaults->contains(FounderChatPromptStore::pendingPromptKey));
        QCOMPARE(log.messages(), QStringList{QStringLiteral("⚠️ [founder] failed to decode pending prompt")});
    }

    void consumingNothingLogsNothing()
    {
        LogCapture log;
        QCOMPARE(store->consumePendingFounderPrompt(), std::nullopt);
        QVERIFY(log.messages().isEmpty());
    }

    void theSnoozeLastsADayAndOnlyStrictlyLaterCounts_data()
    {
        QTest::addColumn<qint64>("secondsLater");
        QTest::addColumn<bool>("snoozed");
        QTest::newRow("at once") << qint64(0) << true;
        QTest::newRow("a second before its end") << qint64(86399) << true;
        QTest::newRow("at its end") << qint64(86400) << false;
        QTest::newRow("after it") << qint64(90000) << false;
    }

    void theSnoozeLastsADayAndOnlyStrictlyLaterCounts()
    {
        QFETCH(qint64, secondsLater);
        QFETCH(bool, snoozed);
        const QDateTime start = now;
        store->snoozeFounderPrompt();
        QCOMPARE(defaults->value(FounderChatPromptStore::snoozeUntilKey).toDateTime(), start.addSecs(86400));
        now = start.addSecs(secondsLater);
        QCOMPARE(store->isFounderPromptSnoozed(), snoozed);
        // An ended snooze is left in place; it just no longer counts.
        QVERIFY(defaults->contains(FounderChatPromptStore::snoozeUntilKey));
        now = start;
    }

    void clearingEndsTheSnooze()
    {
        store->snoozeFounderPrompt();
        store->clearFounderPromptSnooze();
        QVERIFY(!store->isFounderPromptSnoozed());
        QVERIFY(!defaults->contains(FounderChatPromptStore::snoozeUntilKey));
        store->storePendingFounderPrompt(request(QStringLiteral("again")));
        QCOMPARE(store->consumePendingFounderPrompt(), request(QStringLiteral("again")));
    }

    void onlyADateCountsAsASnooze_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("text of a later date") << QVariant(now.addDays(1).toString(Qt::ISODate));
        QTest::newRow("a number") << QVariant(now.addDays(1).toSecsSinceEpoch());
        QTest::newRow("now itself") << QVariant(now);
    }

    void onlyADateCountsAsASnooze()
    {
        QFETCH(QVariant, stored);
        defaults->setValue(FounderChatPromptStore::snoozeUntilKey, stored);
        QVERIFY(!store->isFounderPromptSnoozed());
        // Read back from the file as well as from memory.
        UserDefaults reopened(defaults->filePath());
        QVERIFY(!FounderChatPromptStore(&reopened, [this] { return now; }).isFounderPromptSnoozed());
    }

    void theSnoozeSurvivesARestart()
    {
        store->snoozeFounderPrompt();
        UserDefaults reopened(defaults->filePath());
        QVERIFY(FounderChatPromptStore(&reopened, [this] { return now; }).isFounderPromptSnoozed());
    }
};

QTEST_GUILESS_MAIN(TestFounderChatPromptStore)
#include "tst_founderchatpromptstore.moc"
