#include "app/AppController.h"
#include "app/IncomingLinks.h"
#include "app/Kestrel9App.h"
#include "chat/NoNetworkAccessManagerFactory.h"
#include "gateway/MatrixCredentialStore.h"
#include "gateway/MatrixEnvironment.h"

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
        QCOMPARE(window->color(), QColor(QStringLiteral("#0F0F0F")));
        QTRY_VERIFY(shownItem(window, QStringLiteral("OnboardingFlowView")));
        QVERIFY(!shownItem(window, QStringLiteral("UpgradeRequiredView")));
        QTest::qWait(400); // the screen's fade-in, for the picture only
        save(window, QStringLiteral("first-screen"));
    }

    void screensFollowTheRouting()
    {
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        h->shell->setPhase(ShellSession::SetupPhase::WaitingForPlugin);
        emit h->session->connectionStateChange(ConnectionState::connected());
        QTRY_VERIFY(shownItem(window, QStringLiteral("SetupProgressScreen")));
        QVERIFY(!shownItem(window, QStringLiteral("OnboardingFlowView")));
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
