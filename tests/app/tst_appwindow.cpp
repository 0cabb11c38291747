#include "app/AppController.h"
#include "app/IncomingLinks.h"
#include "app/Kestrel9App.h"
#include "chat/NoNetworkAccessManagerFactory.h"
#include "gateway/MatrixCredentialStore.h"
#include "gateway/MatrixEnvironment.h"
#include "platform/UserDefaults.h"
#include "session/SetupProgress.h"

#include "AppHarness.h"
#include "AppWindow.h"
#include "AwaitTask.h"
#include "FakeRegistrar.h"
#include "QmlObjects.h"
#include "TestHome.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

// The window as the application shows it, offscreen: the routed screen behind the gate. The
// screenshots land in the test's working folder for a person to look at; nothing compares pixels.
class TestAppWindow : public QObject
{
    Q_OBJECT

    TestHome home;
    std::unique_ptr<AppHarness> h;
    std::unique_ptr<QQmlApplicationEngine> engine;

    QQuickWindow *openWindow()
    {
        h = std::make_unique<AppHarness>(QString());
        return openAppWindow(*h, engine);
    }

    void save(QQuickWindow *window, const QString &name) { QVERIFY(!saveScreenshot(window, name).isEmpty()); }

private slots:
    void cleanup()
    {
        engine.reset();
        h.reset();
    }

    void freshInstallOpensOnTheOnboarding()
    {
        awaitTask(MatrixCredentialStore::deleteCredentials());
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        QCOMPARE(window->size(), QSize(950, 700));
        // The smallest the window goes: the onboarding and pairing tests take their pictures at it.
        QCOMPARE(window->minimumSize(), QSize(720, 480));
        QCOMPARE(window->color(), QColor(QStringLiteral("#0F0F0F")));
        QTRY_VERIFY(shownItem(window, QStringLiteral("OnboardingFlowView")));
        QVERIFY(!shownItem(window, QStringLiteral("UpgradeRequiredView")));
        QTest::qWait(400); // the screen's fade-in, for the picture only
        save(window, QStringLiteral("first-screen"));
    }

    // Started with --enter-code, the window opens on the pairing-code screen while nothing is
    // paired, and on the chat once this computer is.
    void enterCodeOptionOpensThePairingCodeScreen_data()
    {
        QTest::addColumn<bool>("paired");
        QTest::addColumn<QString>("screen");
        QTest::newRow("nothing paired") << false << "EnterPairingCodeView";
        QTest::newRow("paired") << true << "ChatView";
    }
    void enterCodeOptionOpensThePairingCodeScreen()
    {
        QFETCH(bool, paired);
        QFETCH(QString, screen);
        MatrixCredentialStore::deleteCredentials();
        if (paired) {
            MatrixCredentialStore::saveCredentials({QStringLiteral("token-1"), QStringLiteral("@person:example.test"),
                                                    QStringLiteral("DEVICE1"), QStringLiteral("ws://127.0.0.1:9/gateway")});
            UserDefaults::standard().setValue(SetupProgress::didCompleteFirstSetupKey, true);
        }
        h = std::make_unique<AppHarness>(QString());
        // As the application's entry does: the launch's arguments before the window loads.
        h->app->links().receiveArguments({IncomingLinks::enterCodeOption});
        QQuickWindow *window = openAppWindow(*h, engine);
        QVERIFY(window);
        QTRY_VERIFY(shownItem(window, screen));
        QTRY_VERIFY(!shownItem(window, QStringLiteral("OnboardingFlowView")));
        QTest::qWait(400); // the screen's fade-in, for the picture only
        save(window, QStringLiteral("enter-code-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        MatrixCredentialStore::deleteCredentials();
        UserDefaults::standard().remove(SetupProgress::didCompleteFirstSetupKey);
    }

    void screensFollowTheRouting()
    {
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        h->shell->setPhase(ShellSession::SetupPhase::WaitingForPlugin);
        emit h->session->connectionStateChange(ConnectionState::connected());
        QTRY_VERIFY(shownItem(window, QStringLiteral("SetupProgressScreen")));
        // The screen it replaces fades out, then goes.
        QTRY_VERIFY(!shownItem(window, QStringLiteral("OnboardingFlowView")));
    }

    // A change of screen cross-fades: the celebration card grows in with its screen and, when the
    // chat takes over, stays while it fades out and shrinks back, then goes.
    void celebrationFadesIntoTheChat()
    {
        MatrixCredentialStore::deleteCredentials();
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        h->controller().submitPairingCode(QStringLiteral("123456"));
        h->shell->setPhase(ShellSession::SetupPhase::Ready);
        settle();
        emit h->session->connectionStateChange(ConnectionState::connected());
        QTRY_VERIFY(shownItem(window, QStringLiteral("ConnectedCelebrationScreen")));
        QQuickItem *celebration = shownItem(window, QStringLiteral("ConnectedCelebrationScreen"));
        QQuickItem *card = shownItem(window, QStringLiteral("celebrationCard"));
        // The card's scale follows the screen's fade in: 0.85 at its start, 1 once shown.
        QCOMPARE(card->scale(), 0.85 + 0.15 * celebration->property("presence").toReal());
        QTRY_COMPARE(card->scale(), 1.0);
        save(window, QStringLiteral("celebration"));

        QSignalSpy changed(&h->controller(), &AppController::currentScreenChanged);
        h->celebrationGate.open();
        QVERIFY(changed.wait());
        QCOMPARE(h->controller().currentScreen(), AppScreen::Screen::Chat);
        QVERIFY(shownItem(window, QStringLiteral("ChatView")));
        QVERIFY(shownItem(window, QStringLiteral("ConnectedCelebrationScreen")));
        QTRY_VERIFY(!shownItem(window, QStringLiteral("ConnectedCelebrationScreen")));
        MatrixCredentialStore::deleteCredentials();
    }

    void forcedUpgradeCoversTheRoutedScreen()
    {
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        h->updater.setStateForTesting(MacUpdater::State::forced(QStringLiteral("3.1")));
        QTRY_VERIFY(shownItem(window, QStringLiteral("UpgradeRequiredView")));
        QVERIFY(!shownItem(window, QStringLiteral("OnboardingFlowView")));
        QTest::qWait(100);
        save(window, QStringLiteral("forced-upgrade"));
        h->updater.setStateForTesting(MacUpdater::State::idle());
        QTRY_VERIFY(shownItem(window, QStringLiteral("OnboardingFlowView")));
    }

    void theChatScreenShowsTheChatPaneAndTheUpgradeBanner()
    {
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        h->shell->setPhase(ShellSession::SetupPhase::Ready);
        emit h->session->connectionStateChange(ConnectionState::connected());
        QTRY_VERIFY(shownItem(window, QStringLiteral("ChatView")));
        QVERIFY(shownItem(window, QStringLiteral("noSessionsPlaceholder")));
        QVERIFY(!shownItem(window, QStringLiteral("UpgradeRecommendedBanner")));

        FakeRegistrar registrar;
        QVERIFY(registrar.listen());
        qputenv(MatrixEnvironment::registrarOverrideVariable, registrar.baseUrl().toString().toUtf8());
        registrar.script("POST", FakeRegistrar::versionPath,
                         {FakeRegistrar::answer(200, {{"action", "recommend_upgrade"}, {"recommended", "1.5"}})});
        awaitTask(h->versionPolicy.checkVersionPolicy());
        qunsetenv(MatrixEnvironment::registrarOverrideVariable);
        QTRY_VERIFY(shownItem(window, QStringLiteral("UpgradeRecommendedBanner")));
        QTest::qWait(400); // the screen's fade-in, for the picture only
        save(window, QStringLiteral("chat-upgrade-banner"));

        QQuickItem *close = shownItem(window, QStringLiteral("closeButton"));
        QVERIFY(close);
        QTest::mouseClick(window, Qt::LeftButton, {},
                          close->mapToScene(QPointF(close->width() / 2, close->height() / 2)).toPoint());
        QTRY_VERIFY(!shownItem(window, QStringLiteral("UpgradeRecommendedBanner")));
        QVERIFY(h->versionPolicy.nagDismissed());
        QVERIFY(shownItem(window, QStringLiteral("ChatView")));
    }

    void pairingLinkQuestion()
    {
        saveCredentialsNow({QStringLiteral("token-1"), QStringLiteral("@person:example.test"), QStringLiteral("DEVICE1"),
                            QStringLiteral("ws://127.0.0.1:9/gateway")});
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        IncomingLinks &links = h->app->links();
        links.shellReady();
        links.receiveArguments({QStringLiteral("kestrel9://pair?code=482913")});
        QObject *question = engine->rootObjects().constFirst()->findChild<QObject *>(QStringLiteral("PairingLinkQuestion"));
        QVERIFY(question);
        QTRY_VERIFY(question->property("opened").toBool());
        QCOMPARE(question->property("title").toString(), QStringLiteral("Pair with code 482913?"));
        QCOMPARE(question->property("detail").toString(), QStringLiteral("This signs this computer out of its current workspace."));
        save(window, QStringLiteral("pairing-link-question"));

        QQuickItem *cancel = shownItem(window, QStringLiteral("PairingLinkCancel"));
        QVERIFY(cancel);
        QTest::mouseClick(window, Qt::LeftButton, {}, cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2)).toPoint());
        QTRY_VERIFY(!question->property("visible").toBool());
        QVERIFY(!links.showsPairingQuestion());
        QVERIFY(h->journal->isEmpty());
        awaitTask(MatrixCredentialStore::deleteCredentials());
    }
};

QTEST_MAIN(TestAppWindow)
#include "tst_appwindow.moc"
