/*
 * Checks what FounderChatPromptModel shows for a request and what its three answers do. present()
 * takes the request and records that it was shown; chatNow(), remindLater() and noThanks() then
 * act on the store or the hand-off, record an action and ask for the prompt to be closed. The
 * tests read the effects from outside: signals through QSignalSpy, the snooze through the store or
 * its defaults, calls through the hand-off and events through recorded().
 */
#include "platform/UserDefaults.h"
#include "support/FounderChatPromptModel.h"
#include "support/FounderChatPromptStore.h"
#include "telemetry/TelemetryManager.h"

#include "RecordingAnalytics.h"
#include "RecordingFounderHandOff.h"
#include "TelemetryReady.h"
#include "TestHome.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(FounderChatChannel)

namespace {

using Text = std::optional<QString>;

// Leaves a missing title or body as nullopt, which differs from an empty text. The fields not set
// here keep their defaults.
FounderChatPromptRequest request(const QString &source, Text title = std::nullopt, Text body = std::nullopt)
{
    FounderChatPromptRequest r;
    r.source = source;
    r.modalTitle = std::move(title);
    r.modalBody = std::move(body);
    return r;
}

} // namespace

// The founder prompt's words and its three answers, over a recording hand-off, recording analytics
// and a prompt store with its own defaults and a clock the test sets.
class TestFounderChatPromptModel : public QObject
{
    Q_OBJECT

    TestHome home;
    std::unique_ptr<UserDefaults> defaults;
    // The store gets its time through a lambda that reads this member, so changing it moves the
    // store's clock. While it stands still, the end of a snooze can be compared exactly.
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    std::unique_ptr<FounderChatPromptStore> store;
    std::shared_ptr<RecordingAnalytics> analytics;
    std::unique_ptr<TelemetryManager> telemetry;
    // Held by value, because the model gets its address; init() assigns a fresh one in place, so
    // the address does not change.
    RecordingFounderHandOff handOff;
    std::unique_ptr<FounderChatPromptModel> model;

    // The events recorded, each as its name and its own properties (the base ones left out).
    QList<QPair<QString, QVariantMap>> recorded() const
    {
        QList<QPair<QString, QVariantMap>> events;
        for (const RecordingAnalytics::Event &event : analytics->events) {
            QVariantMap own;
            // Keys an event lacks are not inserted, so comparing with a map that has no channel
            // also proves that none was recorded.
            for (const char *key : {"source", "action", "channel"}) {
                if (event.properties.contains(key))
                    own.insert(key, event.properties.value(key));
            }
            events.append({event.name, own});
        }
        return events;
    }

private slots:
    void init()
    {
        // The file can outlive a test, so a snooze saved by one would otherwise reach the next.
        QFile::remove(home.path() + QStringLiteral("/prompt-model.ini"));
        defaults = std::make_unique<UserDefaults>(home.path() + QStringLiteral("/prompt-model.ini"));
        store = std::make_unique<FounderChatPromptStore>(defaults.get(), [this] { return now; });
        analytics = std::make_shared<RecordingAnalytics>();
        telemetry = std::make_unique<TelemetryManager>(analytics, nullptr);
        configureTelemetryNow(*telemetry, QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        analytics->events.clear();
        handOff = RecordingFounderHandOff();
        model = std::make_unique<FounderChatPromptModel>(
            FounderChatPromptModel::Dependencies{*telemetry, &handOff, store.get()});
    }

    void cleanup()
    {
        // The model was built on the manager, so it goes first.
        model.reset();
        telemetry.reset();
        // One test turns collection off; removing the stored switch keeps that choice from
        // reaching later tests.
        UserDefaults::standard().remove(TelemetryManager::collectionEnabledKey);
    }

    void wordsFallBackOnlyWhenAbsent_data()
    {
        QTest::addColumn<Text>("title");
        QTest::addColumn<Text>("body");
        QTest::addColumn<QString>("shownTitle");
        QTest::addColumn<QString>("shownBody");
        const QString defaultBody =
            QStringLiteral("We noticed you might be having trouble. Would you like to chat with the team right now?");
        QTest::newRow("neither") << Text() << Text() << "Need a hand?" << defaultBody;
        QTest::newRow("title only") << Text("Stuck?") << Text() << "Stuck?" << defaultBody;
        QTest::newRow("both") << Text("Stuck?") << Text("We can help.") << "Stuck?" << "We can help.";
        // An optional holding an empty text counts as given, so the default words must not replace
        // it.
        QTest::newRow("empty ones stay empty") << Text("") << Text("") << "" << "";
    }
    void wordsFallBackOnlyWhenAbsent()
    {
        QFETCH(Text, title);
        QFETCH(Text, body);
        QFETCH(QString, shownTitle);
        QFETCH(QString, shownBody);
        QSignalSpy changed(model.get(), &FounderChatPromptModel::requestChanged);
        model->present(request(QStringLiteral("push"), title, body));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(model->property("modalTitle").toString(), shownTitle);
        QCOMPARE(model->property("modalBody").toString(), shownBody);
        QCOMPARE(recorded(), (QList<QPair<QString, QVariantMap>>{{"founder_chat_prompt_shown", {{"source", "push"}}}}));
    }

    void chatNowHandsOffWithTheRequest_data()
    {
        QTest::addColumn<FounderChatChannel>("channel");
        QTest::addColumn<QString>("word");
        QTest::newRow("whatsapp") << FounderChatChannel::WhatsApp << "whatsapp";
        QTest::newRow("telegram") << FounderChatChannel::Telegram << "telegram";
        QTest::newRow("support messenger") << FounderChatChannel::Intercom << "intercom";
    }
    void chatNowHandsOffWithTheRequest()
    {
        QFETCH(FounderChatChannel, channel);
        QFETCH(QString, word);
        handOff.channel = channel;
        // Starts a snooze so that its end can be seen after the answer.
        store->snoozeFounderPrompt();
        FounderChatPromptRequest prompt = request(QStringLiteral("push_tap"));
        prompt.contactMessage = QStringLiteral("@team help");
        // The recording hand-off returns the channel set above even when the request rules it out,
        // as in the whatsapp row. This test looks at whether the flag is passed on, not at how a
        // channel is chosen.
        prompt.disableWhatsApp = true;
        model->present(prompt);
        // Made after present(), so the spy counts what the answer alone sends out.
        QSignalSpy dismissed(model.get(), &FounderChatPromptModel::dismissRequested);

        model->chatNow();

        QCOMPARE(handOff.calls.size(), 1);
        const RecordingFounderHandOff::Call &call = handOff.calls.first();
        QCOMPARE(call.contactMessage, Text("@team help"));
        QVERIFY(call.disableWhatsApp);
        QVERIFY(!call.disableTelegram);
        QCOMPARE(call.source, QStringLiteral("push_tap"));
        // A running snooze ended before the hand-off.
        QVERIFY(!store->isFounderPromptSnoozed());
        QCOMPARE(recorded().last(),
                 (QPair<QString, QVariantMap>{"founder_chat_prompt_action",
                                              {{"source", "push_tap"}, {"action", "chat_now"}, {"channel", word}}}));
        QCOMPARE(dismissed.size(), 1);
    }

    void remindLaterSnoozesADay()
    {
        model->present(request(QStringLiteral("push")));
        QSignalSpy dismissed(model.get(), &FounderChatPromptModel::dismissRequested);

        model->remindLater();

        QVERIFY(handOff.calls.isEmpty());
        // 86,400 seconds are 24 hours, so a snooze begun at noon ends at noon of the next day.
        QCOMPARE(defaults->value(FounderChatPromptStore::snoozeUntilKey).toDateTime(), now.addSecs(86400));
        QCOMPARE(recorded().last(), (QPair<QString, QVariantMap>{"founder_chat_prompt_action",
                                                                {{"source", "push"}, {"action", "remind_later"}}}));
        QCOMPARE(dismissed.size(), 1);
        // The next prompt within the day is not kept.
        store->storePendingFounderPrompt(request(QStringLiteral("later")));
        // The snooze set a moment ago makes the store drop the request instead of keeping it for
        // later.
        QVERIFY(!store->consumePendingFounderPrompt());
    }

    void noThanksEndsASnooze()
    {
        store->snoozeFounderPrompt();
        model->present(request(QStringLiteral("push")));
        QSignalSpy dismissed(model.get(), &FounderChatPromptModel::dismissRequested);

        model->noThanks();

        QVERIFY(handOff.calls.isEmpty());
        // The key is gone altogether, rather than being left with a time in the past.
        QVERIFY(!defaults->contains(FounderChatPromptStore::snoozeUntilKey));
        QCOMPARE(recorded().last(), (QPair<QString, QVariantMap>{"founder_chat_prompt_action",
                                                                {{"source", "push"}, {"action", "no_thanks"}}}));
        QCOMPARE(dismissed.size(), 1);
    }

    void answersActWithAnalyticsOff()
    {
        telemetry->setCollectionEnabled(false);
        // Anything recorded up to the switch is cleared, so the list shows what the prompt and its
        // answers add.
        analytics->events.clear();
        model->present(request(QStringLiteral("push")));
        QSignalSpy dismissed(model.get(), &FounderChatPromptModel::dismissRequested);

        // The answers come one after another on a single request. The first sets the snooze and
        // the second ends it, and each of the three asks for closing, so the spy counts 3.
        model->remindLater();
        QVERIFY(store->isFounderPromptSnoozed());
        model->noThanks();
        QVERIFY(!store->isFounderPromptSnoozed());
        model->chatNow();
        QCOMPARE(handOff.calls.size(), 1);

        QCOMPARE(dismissed.size(), 3);
        QVERIFY(analytics->events.isEmpty());
    }
};

QTEST_MAIN(TestFounderChatPromptModel)
#include "tst_founderchatpromptmodel.moc"
