/*
 * Checks that the "chat with team" entry points pass a request to the installed hand-off, once
 * through FounderChat::chatNow() and once through a simulated click on the callout in QML. The
 * recording hand-off answers with the channel a test sets and keeps its calls; recording analytics
 * behind a TelemetryManager keeps the events. Both are reached through static hooks, so init()
 * installs them and cleanup() must take them out again.
 */
#include "support/FounderChat.h"
#include "telemetry/TelemetryManager.h"

#include "QmlObjects.h"
#include "RecordingAnalytics.h"
#include "RecordingFounderHandOff.h"
#include "TelemetryReady.h"
#include "TestHome.h"

#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

// Static QML plugins can be left out by the linker unless something refers to them, and the import
// in the test's QML would then fail.
Q_IMPORT_QML_PLUGIN(Kestrel9_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

Q_DECLARE_METATYPE(FounderChatChannel)

// The "Chat with team" views and the "chat now" answer over a recording hand-off.
class TestFounderChat : public QObject
{
    Q_OBJECT

    TestHome home;
    // Shared, because the test goes on reading the events after the manager has been given the
    // object.
    std::shared_ptr<RecordingAnalytics> analytics;
    std::unique_ptr<TelemetryManager> telemetry;
    std::shared_ptr<RecordingFounderHandOff> handOff;

private slots:
    void init()
    {
        analytics = std::make_shared<RecordingAnalytics>();
        telemetry = std::make_unique<TelemetryManager>(analytics, nullptr);
        configureTelemetryNow(*telemetry, QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        // Drops whatever the set-up recorded, so the tests can count events from zero.
        analytics->events.clear();
        FounderChat::overrideTelemetryForTesting(telemetry.get());
        handOff = std::make_shared<RecordingFounderHandOff>();
        FounderChatHandOff::install(handOff);
    }

    void cleanup()
    {
        // The hooks are cleared before the manager is destroyed, since the override was given a
        // plain pointer to it.
        FounderChatHandOff::install(nullptr);
        FounderChat::overrideTelemetryForTesting(nullptr);
        telemetry.reset();
    }

    void chatNowRecordsTheChannelTaken_data()
    {
        QTest::addColumn<FounderChatChannel>("channel");
        QTest::addColumn<QString>("word");
        QTest::newRow("whatsapp") << FounderChatChannel::WhatsApp << "whatsapp";
        QTest::newRow("telegram") << FounderChatChannel::Telegram << "telegram";
        QTest::newRow("support messenger") << FounderChatChannel::Intercom << "intercom";
    }

    void chatNowRecordsTheChannelTaken()
    {
        QFETCH(FounderChatChannel, channel);
        QFETCH(QString, word);
        handOff->channel = channel;
        FounderChat chat;
        QCOMPARE(chat.chatNow(QStringLiteral("onboarding_team")), word);
        QCOMPARE(handOff->calls.size(), 1);
        QCOMPARE(handOff->calls.constFirst().source, QStringLiteral("onboarding_team"));
        const QList<RecordingAnalytics::Event> events = analytics->named(QStringLiteral("founder_chat_prompt_action"));
        QCOMPARE(events.size(), 1);
        const QVariantMap properties = events.constFirst().properties;
        QCOMPARE(properties.value("source"), QVariant("onboarding_team"));
        QCOMPARE(properties.value("action"), QVariant("chat_now"));
        QCOMPARE(properties.value("channel"), QVariant(word));
    }

    // The button only hands off: no message, both messengers allowed, nothing recorded of its own.
    void buttonHandsOffWithItsSource()
    {
        QQmlEngine engine;
        const auto window = createFromQml(engine, "import QtQuick\nimport QtQuick.Window\nimport Kestrel9.Support\n"
                                                  "Window { width: 360; height: 200; color: 'black'\n"
                                                  "  ChatWithFounderCallout { objectName: 'callout'; width: 320; x: 20; y: 20\n"
                                                  "    caption: '<i>Not sure?</i>'; source: 'settings' } }");
        QQuickWindow *shown = showWindow(window.get());
        QVERIFY(shown);
        auto *callout = window->findChild<QQuickItem *>("callout");
        QVERIFY(callout);
        // The test relies on the order of the children: the caption first, then the button. Plain
        // text format makes the tags in the caption show as typed.
        const QList<QQuickItem *> parts = callout->childItems();
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts.at(0)->property("textFormat").toInt(), int(Qt::PlainText));
        QQuickItem *button = parts.at(1);
        // The centre is mapped from the button to scene coordinates, which match those of the
        // window that mouseClick() is given.
        QTest::mouseClick(shown, Qt::LeftButton, {}, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        QCOMPARE(handOff->calls.size(), 1);
        const RecordingFounderHandOff::Call call = handOff->calls.constFirst();
        QCOMPARE(call.source, QStringLiteral("settings"));
        QCOMPARE(call.contactMessage, std::nullopt);
        QVERIFY(!call.disableWhatsApp && !call.disableTelegram);
        QVERIFY(analytics->events.isEmpty());
        // A picture is saved only when the variable names a folder.
        const QString folder = qEnvironmentVariable("K9_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            QVERIFY(shown->grabWindow().save(folder + QStringLiteral("/support-callout.png")));
    }
};

// The click test opens a window, so it needs the GUI main and not the guiless one.
QTEST_MAIN(TestFounderChat)
#include "tst_founderchat.moc"
