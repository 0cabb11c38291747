#include "app/AppController.h"
#include "gateway/MatrixCredentialStore.h"
#include "platform/AsyncSecretStore.h"
#include "platform/UserDefaults.h"
#include "session/SetupProgress.h"

#include "AppHarness.h"
#include "AppWindow.h"
#include "SecretServiceStandIn.h"
#include "TestHome.h"

#include <QQuickWindow>
#include <QTimer>
#include <QtTest>

using Screen = AppScreen::Screen;
using Answer = SecretServiceStandIn::PromptAnswer;

// The window of a paired installation whose desktop keyring is locked: it stays responsive while
// the keyring's unlock prompt is open, never shows the onboarding, says the keyring is locked when
// the prompt is dismissed, and connects once "Try again" is answered with an unlock.
class TestKeyringLaunch : public QObject
{
    Q_OBJECT

    TestHome home; // first: it points the session bus at nowhere until the stand-in's starts
    SecretServiceStandIn standIn;
    std::unique_ptr<AppHarness> h;
    std::unique_ptr<QQmlApplicationEngine> engine;

private slots:
    void initTestCase()
    {
        if (!standIn.start())
            QSKIP(qPrintable("no Secret Service stand-in: " + standIn.failureReason()));
        SecretStore::overrideForTesting(nullptr);
        saveCredentialsNow({QStringLiteral("token-1"), QStringLiteral("@person:example.test"), QStringLiteral("DEVICE1"),
                            QStringLiteral("ws://127.0.0.1:9/gateway")});
        UserDefaults::standard().setValue(SetupProgress::didCompleteFirstSetupKey, true);
    }

    void cleanupTestCase()
    {
        engine.reset();
        h.reset();
        standIn.setLocked(false);
        SecretStore::overrideForTesting(nullptr);
    }

    void aLockedKeyringNeverFreezesTheWindowNorSignsOut()
    {
        standIn.setLocked(true);
        standIn.setPromptAnswer(Answer::KeepOpen);
        // A launch of its own: the keyring's earlier answers are forgotten.
        SecretStore::overrideForTesting(nullptr);
        h = std::make_unique<AppHarness>(QString(), AppHarness::SessionKind::Fake, &MatrixCredentialStore::loadCredentials);
        QList<Screen> shown;
        connect(&h->controller(), &AppController::currentScreenChanged, this,
                [&] { shown.append(h->controller().currentScreen()); });
        QQuickWindow *window = openAppWindow(*h, engine);
        QVERIFY(window);
        h->controller().attachModelContext(nullptr);

        // The prompt is open and the window goes on: a timer posted now fires, frames are drawn.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.openPrompts(), 1, 15000);
        bool timerFired = false;
        QTimer::singleShot(0, [&timerFired] { timerFired = true; });
        QTRY_VERIFY(timerFired);
        QCOMPARE(h->controller().currentScreen(), Screen::Starting);
        QVERIFY(!shownItem(window, "OnboardingFlowView"));
        const QImage starting = window->grabWindow();
        QCOMPARE(starting.pixelColor(starting.width() / 2, starting.height() / 2), QColor("#0F0F0F"));
        QVERIFY(!saveScreenshot(window, "keyring-prompt-open").isEmpty());

        // Dismissed: still paired, told the keyring is locked, nothing connects.
        standIn.finishPrompts(true);
        QTRY_COMPARE(h->controller().currentScreen(), Screen::KeyringLocked);
        QTRY_VERIFY(shownItem(window, "KeyringLockedView"));
        QCOMPARE(shownItem(window, "KeyringLockedMessage")->property("text").toString(),
                 MatrixCredentialStore::keyringUnanswered);
        QVERIFY(!h->session->calls.contains("connectGateway"));
        QTest::qWait(400); // the screen's fade-in, for the picture only
        QVERIFY(!saveScreenshot(window, "keyring-locked").isEmpty());
        QVERIFY(QFile::exists(MatrixCredentialStore::credentialsFilePath()));

        // "Try again", and the user unlocks this time.
        standIn.setPromptAnswer(Answer::Complete);
        QMetaObject::invokeMethod(shownItem(window, "KeyringLockedRetry"), "clicked");
        QTRY_COMPARE_WITH_TIMEOUT(h->controller().currentScreen(), Screen::Chat, 15000);
        QTRY_VERIFY(h->session->calls.contains("connectGateway"));
        QCOMPARE(shown, (QList<Screen>{Screen::KeyringLocked, Screen::Chat}));
    }
};

QTEST_MAIN(TestKeyringLaunch)
#include "tst_keyringlaunch.moc"
