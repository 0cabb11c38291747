/*
 * Puts a prompt request in the shared store, has the lifecycle pick it up, and then reads the
 * items of the window or presses one of them. An answer is judged by what it leaves behind: calls
 * on a recording hand-off, the snooze in the store, one analytics event and a closed sheet. The
 * hand-off and the snooze live outside the harness, so they are set up and cleared around every
 * test.
 */
#include "app/AppLifecycle.h"
#include "gateway/MatrixCredentialStore.h"
#include "platform/UserDefaults.h"
#include "support/FounderChatHandOff.h"
#include "support/FounderChatPromptStore.h"

#include "AppHarness.h"
#include "AppWindow.h"
#include "RecordingFounderHandOff.h"
#include "TestHome.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

// The founder prompt as the window shows it, offscreen: its words, and each answer pressed with the
// mouse, which closes it. The screenshot lands in the test's working folder for a person to look at.
class TestFounderPromptModal : public QObject
{
    Q_OBJECT

    TestHome home;
    QTemporaryDir files;
    QString telemetryOn;
    // The same object is installed in FounderChatHandOff by init, so its calls can be read here
    // after a press.
    std::shared_ptr<RecordingFounderHandOff> handOff;
    std::unique_ptr<AppHarness> h;
    // Declared after the harness and so destroyed before it, the order cleanup keeps too.
    std::unique_ptr<QQmlApplicationEngine> engine;
    // Set anew by showPrompt, and to be used only between that call and cleanup.
    QQuickWindow *window = nullptr;

    // Opens the window and shows a prompt that came with the given words.
    void showPrompt(const std::optional<QString> &title, const std::optional<QString> &body)
    {
        h = std::make_unique<AppHarness>(telemetryOn);
        window = openAppWindow(*h, engine);
        QVERIFY(window);
        FounderChatPromptRequest request;
        request.source = QStringLiteral("push");
        request.modalTitle = title;
        request.modalBody = body;
        // The request must be stored before the lifecycle is asked to check for a pending one.
        FounderChatPromptStore::shared().storePendingFounderPrompt(request);
        h->lifecycle().checkPendingFounderPrompt();
        // This button stands for the whole sheet: once it is shown, the prompt is up.
        QTRY_VERIFY(shownItem(window, QStringLiteral("founderPromptNoThanks")));
    }

    QString shownText(const QString &name) { return shownItem(window, name)->property("text").toString(); }

    void click(const QString &name)
    {
        // The sheet's column places its buttons when the window next renders: press where they
        // stand then, not where they were made.
        QVERIFY(frameRendered(window));
        QQuickItem *button = shownItem(window, name);
        QVERIFY(button);
        // The press needs window coordinates: an unscaled 120 by 40 button at (100, 200) is
        // pressed at (160, 220).
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    }

private slots:
    void initTestCase() { telemetryOn = writeAnalyticsSettings(files.path()); }

    void init()
    {
        awaitTask(MatrixCredentialStore::deleteCredentials());
        handOff = std::make_shared<RecordingFounderHandOff>();
        FounderChatHandOff::install(handOff);
    }

    void cleanup()
    {
        // The window was opened on the harness, so the engine goes first.
        engine.reset();
        h.reset();
        FounderChatHandOff::install(nullptr);
        // "Remind me later" leaves a snooze behind, which the "No thanks" row, run next, would
        // otherwise find.
        UserDefaults::standard().remove(FounderChatPromptStore::snoozeUntilKey);
    }

    void showsItsDefaultWords()
    {
        showPrompt(std::nullopt, std::nullopt);
        QCOMPARE(shownText(QStringLiteral("founderPromptTitle")), QStringLiteral("Need a hand?"));
        QCOMPARE(shownText(QStringLiteral("founderPromptBody")),
                 QStringLiteral("We noticed you might be having trouble. Would you like to chat with the team right now?"));
        QTest::qWait(300); // the sheet's fade-in, for the picture only
        QVERIFY(!saveScreenshot(window, QStringLiteral("founder-prompt")).isEmpty());
    }

    void wordsFromAPushStayText()
    {
        // Both strings are markup that a rich text item would render, the second as an image to
        // load.
        showPrompt(QStringLiteral("<b>Hi</b>"), QStringLiteral("<img src=\"https://example.test/x.png\">"));
        QCOMPARE(shownItem(window, QStringLiteral("founderPromptTitle"))->property("textFormat").toInt(),
                 int(Qt::PlainText));
        QCOMPARE(shownItem(window, QStringLiteral("founderPromptBody"))->property("textFormat").toInt(),
                 int(Qt::PlainText));
        QCOMPARE(shownText(QStringLiteral("founderPromptTitle")), QStringLiteral("<b>Hi</b>"));
    }

    void eachAnswerActsAndCloses_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("handOffs");
        QTest::addColumn<bool>("snoozed");
        QTest::newRow("Chat with team") << "founderPromptChatNow" << "chat_now" << 1 << false;
        QTest::newRow("Remind me later") << "founderPromptRemindLater" << "remind_later" << 0 << true;
        QTest::newRow("No thanks") << "founderPromptNoThanks" << "no_thanks" << 0 << false;
    }
    void eachAnswerActsAndCloses()
    {
        QFETCH(QString, button);
        QFETCH(QString, action);
        QFETCH(int, handOffs);
        QFETCH(bool, snoozed);
        showPrompt(std::nullopt, std::nullopt);

        click(button);

        QTRY_VERIFY(!shownItem(window, button));
        QVERIFY(!h->lifecycle().showsFounderPrompt());
        QCOMPARE(handOff->calls.size(), handOffs);
        QCOMPARE(FounderChatPromptStore::shared().isFounderPromptSnoozed(), snoozed);
        // Exactly one event per press: an answer reported twice fails here.
        const QList<RecordingAnalytics::Event> answers = h->analytics->named(QStringLiteral("founder_chat_prompt_action"));
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().properties.value("action").toString(), action);
    }
};

// The Q_OBJECT class stands in this .cpp, so its moc output is included below.
QTEST_MAIN(TestFounderPromptModal)
#include "tst_founderpromptmodal.moc"
